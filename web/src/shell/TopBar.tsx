import { Wifi, WifiOff } from 'lucide-react';
import clsx from 'clsx';
import { DRAG_REGION } from '../lib/window';
import type { RunningGame } from '../lib/types';
import { useConnectivity } from '../session/ConnectivityProvider';
import { useRealtime } from '../session/RealtimeProvider';
import { Notifications } from './Notifications';
import { PlayingChip } from './PlayingChip';
import './shell.css';

export function connectionTitle(online: boolean, connected: boolean): string {
  if (!online) return 'The server is not reachable';
  return connected ? 'Connected' : 'Reconnecting…';
}

function ConnectionIndicator() {
  const { online } = useConnectivity();
  const { connected } = useRealtime();
  const ok = online && connected;
  const title = connectionTitle(online, connected);
  return (
    <span className={clsx('conn', ok ? 'ok' : 'off')} role="img" aria-label={title} title={title}>
      {ok ? <Wifi size={14} aria-hidden="true" /> : <WifiOff size={14} aria-hidden="true" />}
    </span>
  );
}

export function TopBar({ running, tab }: { running: RunningGame | null | undefined; tab: string }) {
  return (
    <div className="topbar" {...DRAG_REGION}>
      {/* One chip for each run: a stop of the last one says nothing about the next. */}
      {running ? <PlayingChip key={`${running.gameId}:${running.sessionId}`} game={running} /> : null}
      {/* The shell moves the window only from the element that carries the mark. */}
      <div className="spacer" {...DRAG_REGION} />
      <ConnectionIndicator />
      <Notifications tab={tab} />
    </div>
  );
}
