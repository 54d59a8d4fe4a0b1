import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { LogOut, Trash2 } from 'lucide-react';
import clsx from 'clsx';
import { Badge, LoadingState, SectionHeader } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { errorText, formatRelativeTime } from '../lib/format';
import { keys } from '../lib/keys';
import { useSession } from '../session/SessionProvider';
import { bugStatusLabels } from '../shared/enums';
import { devicesQuery, myReportsQuery } from './queries';

export function DevicesSection({ onError }: { onError: (message: string) => void }) {
  const client = useQueryClient();
  const devices = useQuery(devicesQuery());
  const revoke = useMutation({
    mutationFn: (id: string) => commands.del(`/auth/devices/${encodeURIComponent(id)}`),
    onSuccess: () => client.invalidateQueries({ queryKey: keys.devices }),
    onError: (failure) => onError(errorText(failure)),
  });
  return (
    <>
      <SectionHeader title="Signed-in devices" subtitle="Revoking a device signs it out immediately." />
      {devices.isPending ? (
        <LoadingState label="Loading devices" />
      ) : (
        <ul className="people">
          {(devices.data ?? []).map((device) => (
            <li key={device.id} className="row">
              <span className="spacer">
                <strong>{device.name}</strong>
                <br />
                <span className="muted small">
                  {device.platform ?? 'unknown'} · last seen {formatRelativeTime(device.lastSeenAt)}
                </span>
              </span>
              {device.isCurrent ? (
                <Badge tone="info">This device</Badge>
              ) : (
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={`Revoke ${device.name}`}
                  title={`Revoke ${device.name}`}
                  onClick={() => revoke.mutate(device.id)}
                >
                  <Trash2 size={16} aria-hidden="true" />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

export function ReportsSection() {
  const reports = useQuery(myReportsQuery());
  const items = reports.data ?? [];
  return (
    <>
      <SectionHeader title="Your reports" subtitle="Problems you have reported, and what happened to them." />
      {reports.isPending ? (
        <LoadingState label="Loading your reports" />
      ) : items.length === 0 ? (
        <p className="muted">Nothing yet. &quot;Report a problem&quot; in the sidebar sends one from wherever you are.</p>
      ) : (
        <ul className="report-list">
          {items.map((report) => (
            <li key={report.id} className="card">
              <div className="report-head">
                <strong>{report.title}</strong>
                <span className={clsx('badge', report.status === 'fixed' ? 'success' : 'neutral')}>
                  {bugStatusLabels[report.status] ?? report.status}
                </span>
              </div>
              <span className="muted small">{formatRelativeTime(report.createdAt)}</span>
              {report.reply ? <p className="report-reply">{report.reply}</p> : null}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

export function AccountSection({ onError }: { onError: (message: string) => void }) {
  const { session, signOut } = useSession();
  const leave = () => signOut().catch((failure: unknown) => onError(errorText(failure)));
  return (
    <>
      <SectionHeader title="Account" />
      <p className="muted small">
        Signed in as <strong>{session?.username}</strong>
      </p>
      <button type="button" className="btn btn-danger" onClick={leave}>
        <LogOut size={15} aria-hidden="true" />
        Sign out
      </button>
    </>
  );
}
