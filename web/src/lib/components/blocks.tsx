import type { ReactNode } from 'react';
import clsx from 'clsx';
import { LoaderCircle, TriangleAlert } from 'lucide-react';
import { Modal } from './overlay';

export { Modal } from './overlay';

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle size={18} className={clsx('spin', className)} aria-hidden="true" />;
}

export function LoadingState({ label = 'Loading' }: { label?: string }) {
  return (
    <div className="state" role="status">
      <Spinner />
      <span className="muted">{label}…</span>
    </div>
  );
}

function SkeletonList({ count, stack, item }: { count: number; stack: string; item: string }) {
  return (
    <div className={stack} role="status" aria-label="Loading">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className={clsx('skeleton', item)} />
      ))}
    </div>
  );
}

export const CardSkeleton = ({ rows = 3 }: { rows?: number }) => (
  <SkeletonList count={rows} stack="skeleton-stack" item="skeleton-card" />
);

export const CoverGridSkeleton = ({ count = 12 }: { count?: number }) => (
  <SkeletonList count={count} stack="skeleton-grid" item="skeleton-cover" />
);

export const RowSkeleton = ({ rows = 6 }: { rows?: number }) => (
  <SkeletonList count={rows} stack="skeleton-stack" item="skeleton-row" />
);

export function EmptyState({ title, message, action }: { title: ReactNode; message?: ReactNode; action?: ReactNode }) {
  return (
    <div className="state empty">
      <h3>{title}</h3>
      {message ? <p className="muted">{message}</p> : null}
      {action}
    </div>
  );
}

export function ErrorLine({ message }: { message?: string | null }) {
  if (!message) return null;
  return (
    <p className="error" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>{message}</span>
    </p>
  );
}

export function SectionHeader({ title, subtitle, action }: { title: ReactNode; subtitle?: ReactNode; action?: ReactNode }) {
  return (
    <div className="section-header">
      <div>
        <h2>{title}</h2>
        {subtitle ? <p className="muted">{subtitle}</p> : null}
      </div>
      {action}
    </div>
  );
}

export type BadgeTone = 'neutral' | 'info' | 'success' | 'warning' | 'danger';

export function Badge({ tone = 'neutral', children }: { tone?: BadgeTone; children?: ReactNode }) {
  return <span className={clsx('badge', tone)}>{children}</span>;
}

export interface ConfirmDialogProps {
  title: string;
  message: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  pending?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel = 'Confirm',
  danger = true,
  pending = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  return (
    <Modal title={title} onClose={onCancel}>
      <p>{message}</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className={clsx('btn', danger ? 'btn-danger' : 'btn-primary')}
          disabled={pending}
          onClick={onConfirm}
        >
          {pending ? <Spinner /> : null}
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

/** A bar of 0 to 100; `label` names it for screen readers (what it measures). */
export function ProgressBar({ value, label }: { value: number; label: string }) {
  const safe = Number.isFinite(value) ? value : 0;
  const width = Math.min(100, Math.max(0, safe));
  return (
    <div
      className="progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(safe)}
    >
      <div className="progress-fill" style={{ width: `${width}%` }} />
    </div>
  );
}
