import clsx from 'clsx';
import { CloudOff, RefreshCw } from 'lucide-react';
import { formatRelativeTime } from '../lib/format';
import { useConnectivity } from './ConnectivityProvider';
import './session.css';

export function OfflineBanner() {
  const { online, lastSeenAt, checking, recheck } = useConnectivity();
  if (online) return null;
  return (
    <div className="banner offline-banner" role="status">
      <CloudOff size={16} aria-hidden="true" />
      <div className="banner-text">
        <strong>Offline</strong>{' '}
        <span className="muted small">
          Your installed games still work. Anything you change goes up when the server is back
          {lastSeenAt ? ` · last synced ${formatRelativeTime(lastSeenAt)}` : ''}.
        </span>
      </div>
      <button type="button" className="btn btn-ghost" disabled={checking} onClick={() => void recheck()}>
        <RefreshCw size={14} className={clsx(checking && 'spin')} aria-hidden="true" />
        {checking ? 'Checking…' : 'Try again'}
      </button>
    </div>
  );
}
