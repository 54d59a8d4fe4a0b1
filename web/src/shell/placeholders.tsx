// Plain stand-ins for the screens and overlays the window hosts, with the
// inputs the finished ones take. Each is replaced when its screen is built.
import type { ReactNode } from 'react';
import { ChevronsRight, LogOut, Users } from 'lucide-react';
import { Badge, EmptyState, Modal, ProgressBar, type BadgeTone } from '../lib/components/blocks';
import { Drawer, DrawerHead } from '../lib/components/overlay';
import { formatBytes } from '../lib/format';
import type { InstalledGame, RunningGame } from '../lib/types';
import { useSession } from '../session/SessionProvider';
import type { DownloadEntry, DownloadEntryStatus } from './downloads';
import { TABS, type TabId } from './tabs';

export interface ScreenProps {
  onOpenGame: (game: { id: string }) => void;
  onOpenGameId: (gameId: string) => void;
  onOpenProfile: (userId: string) => void;
  installed: InstalledGame[];
  running: RunningGame | null;
}

export function TabScreen({ tab }: { tab: TabId } & ScreenProps) {
  const label = TABS.find((t) => t.id === tab)?.label ?? tab;
  return (
    <section className="tab-content tab-placeholder" aria-label={label}>
      <h1>{label}</h1>
      <p className="muted">This part of Quellmoor is still being built.</p>
      {tab === 'settings' ? <SignOutCard /> : null}
    </section>
  );
}

function SignOutCard() {
  const { session, signOut } = useSession();
  return (
    <div className="card row">
      <span className="spacer">
        Signed in as <strong>{session?.username}</strong>
      </span>
      <button type="button" className="btn btn-ghost" onClick={() => void signOut()}>
        <LogOut size={15} aria-hidden="true" />
        Sign out
      </button>
    </div>
  );
}

export interface FriendsRailProps {
  collapsed: boolean;
  onToggle: () => void;
  onOpenSocial: () => void;
  onOpenProfile: (userId: string) => void;
}

export function FriendsRail({ collapsed, onToggle, onOpenSocial }: FriendsRailProps) {
  if (collapsed) {
    return (
      <aside className="friends-rail collapsed">
        <button type="button" className="icon-btn" aria-label="Show friends list" title="Show friends" onClick={onToggle}>
          <Users size={18} aria-hidden="true" />
        </button>
      </aside>
    );
  }
  return (
    <aside className="friends-rail" aria-label="Friends">
      <div className="friends-rail-head">
        <strong>Friends</strong>
        <span className="spacer" />
        <button type="button" className="icon-btn" aria-label="Hide friends list" title="Hide friends" onClick={onToggle}>
          <ChevronsRight size={18} aria-hidden="true" />
        </button>
      </div>
      <button type="button" className="btn btn-ghost small-btn" onClick={onOpenSocial}>
        Find friends in Social
      </button>
    </aside>
  );
}

function PlainDrawer({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  return (
    <Drawer label={title} narrow onClose={onClose}>
      <DrawerHead title={title} onClose={onClose} />
      <div className="drawer-body">{children}</div>
    </Drawer>
  );
}

export function ProfileDrawer({ onClose }: { userId: string; onClose: () => void }) {
  return <PlainDrawer title="Profile" onClose={onClose} />;
}

export interface GameDetailDrawerProps {
  gameId: string;
  installed: InstalledGame | null;
  isRunning: boolean;
  download: DownloadEntry | null;
  onClose: () => void;
}

export function GameDetailDrawer({ installed, onClose }: GameDetailDrawerProps) {
  return <PlainDrawer title={installed?.title ?? 'Game'} onClose={onClose} />;
}

export function ProblemReportDialog({ onClose }: { runningGameId: string | null; onClose: () => void }) {
  return (
    <Modal title="Report a problem" onClose={onClose}>
      <p className="muted">Problem reports can be sent from here soon.</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}

export interface DownloadsDrawerProps {
  entries: DownloadEntry[];
  onPause: (gameId: string) => void;
  onResume: (gameId: string) => void;
  onCancel: (gameId: string, deleteFiles: boolean) => void;
  onDismiss: (gameId: string, deleteFiles: boolean) => void;
  onClose: () => void;
}

const STATUS_TONES: Partial<Record<DownloadEntryStatus, BadgeTone>> = {
  failed: 'danger',
  completed: 'success',
  paused: 'warning',
  canceled: 'neutral',
};

export function DownloadsDrawer({ entries, onPause, onResume, onCancel, onDismiss, onClose }: DownloadsDrawerProps) {
  return (
    <PlainDrawer title="Downloads" onClose={onClose}>
      {entries.length === 0 ? (
        <EmptyState title="Nothing downloading" message="Installs you start from the Store or Library show up here." />
      ) : (
        entries.map((entry) => (
          <div key={entry.game_id} className="download" aria-label={entry.title}>
            <div className="download-head">
              <strong className="truncate">{entry.title}</strong>
              <Badge tone={STATUS_TONES[entry.status] ?? 'info'}>{entry.status}</Badge>
            </div>
            <ProgressBar value={entry.total_bytes > 0 ? (entry.downloaded_bytes / entry.total_bytes) * 100 : 0} />
            <span className="muted small">
              {formatBytes(entry.downloaded_bytes)} of {formatBytes(entry.total_bytes)}
            </span>
            {entry.current_file && ['downloading', 'queued', 'installing'].includes(entry.status) ? (
              <span className="muted small truncate">{entry.current_file}</span>
            ) : null}
            {entry.error ? <p className="error small">{entry.error}</p> : null}
            <DownloadActions entry={entry} onPause={onPause} onResume={onResume} onCancel={onCancel} onDismiss={onDismiss} />
          </div>
        ))
      )}
    </PlainDrawer>
  );
}

function DownloadActions({ entry, onPause, onResume, onCancel, onDismiss }: { entry: DownloadEntry } & Omit<DownloadsDrawerProps, 'entries' | 'onClose'>) {
  const id = entry.game_id;
  switch (entry.status) {
    case 'installing':
      return null;
    case 'downloading':
    case 'queued':
      return (
        <div className="download-actions">
          <button type="button" className="btn small-btn" onClick={() => onPause(id)}>
            Pause
          </button>
          <button type="button" className="btn btn-ghost small-btn" onClick={() => onCancel(id, false)}>
            Cancel
          </button>
        </div>
      );
    case 'paused':
      return (
        <div className="download-actions">
          <button type="button" className="btn btn-primary small-btn" onClick={() => onResume(id)}>
            Resume
          </button>
          <button type="button" className="btn btn-ghost small-btn" onClick={() => onDismiss(id, false)}>
            Dismiss
          </button>
        </div>
      );
    default:
      return (
        <div className="download-actions">
          <button type="button" className="btn btn-ghost small-btn" onClick={() => onDismiss(id, false)}>
            Dismiss
          </button>
        </div>
      );
  }
}
