import { useState, type CSSProperties } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { HardDrive, Pause, Play, ShieldCheck, ShieldOff, TriangleAlert } from 'lucide-react';
import { Badge, EmptyState, ProgressBar, Spinner } from '../lib/components/blocks';
import { Drawer, DrawerHead } from '../lib/components/overlay';
import { formatBytes, formatRate, UNKNOWN } from '../lib/format';
import { useServerIsHttps } from '../lib/serverScheme';
import type { DownloadEntry } from './downloads';
import {
  connectionLine,
  dismissAsks,
  networkRate,
  percentOf,
  progressLine,
  statusTone,
  stillAsks,
  writtenBytes,
} from './entries';
import { KeepOrRemoveDialog, type Question } from './KeepOrRemoveDialog';
import { diskUsageQuery } from './queries';
import { RateGraph } from './RateGraph';
import { usedPercent } from './fit';
import './downloads.css';

export interface DownloadsDrawerProps {
  entries: DownloadEntry[];
  onPause: (gameId: string) => void;
  onResume: (gameId: string) => void;
  onCancel: (gameId: string, deleteFiles: boolean) => void;
  onDismiss: (gameId: string, deleteFiles: boolean) => void;
  onClose: () => void;
}

interface OpenQuestion {
  question: Question;
  gameId: string;
}

/**
 * Every download with its progress and source, the network and disk gauges,
 * and the actions. The entries come from the shell's list; actions are fired
 * and the list shows their effect with the next progress event.
 */
export function DownloadsDrawer({ entries, onPause, onResume, onCancel, onDismiss, onClose }: DownloadsDrawerProps) {
  const [asking, setAsking] = useState<OpenQuestion | null>(null);
  // The question always shows the entry as it is now, not as it was when asked, and goes
  // once it no longer applies (the entry gone, or its transfer ended behind it).
  const asked = asking ? entries.find((e) => e.game_id === asking.gameId) : undefined;
  const applies = asking !== null && stillAsks(asking.question, asked);
  if (asking && !applies) setAsking(null);

  const choose = (deleteFiles: boolean) => {
    if (!asking || !applies) return;
    setAsking(null);
    if (asking.question === 'dismiss') onDismiss(asking.gameId, deleteFiles);
    else onCancel(asking.gameId, deleteFiles);
  };

  const dismiss = (entry: DownloadEntry) => {
    if (dismissAsks(entry)) setAsking({ question: 'dismiss', gameId: entry.game_id });
    else onDismiss(entry.game_id, false);
  };

  return (
    <>
      <Drawer label="Downloads" narrow onClose={onClose}>
        <DrawerHead title="Downloads" onClose={onClose} />
        <div className="drawer-body">
          <Gauges entries={entries} />
          {entries.length === 0 ? (
            <EmptyState title="Nothing downloading" message="Installs you start from the Store or Library show up here." />
          ) : (
            entries.map((entry) => (
              <DownloadBlock
                key={entry.game_id}
                entry={entry}
                onPause={() => onPause(entry.game_id)}
                onResume={() => onResume(entry.game_id)}
                onCancel={() => setAsking({ question: 'cancel', gameId: entry.game_id })}
                onDismiss={() => dismiss(entry)}
              />
            ))
          )}
        </div>
      </Drawer>
      {asking && asked && applies ? (
        <KeepOrRemoveDialog
          question={asking.question}
          entry={asked}
          onChoose={choose}
          onNeverMind={() => setAsking(null)}
        />
      ) : null}
    </>
  );
}

function Gauges({ entries }: { entries: DownloadEntry[] }) {
  const rate = networkRate(entries);
  const disk = useQuery(diskUsageQuery()).data;
  return (
    <div className="downloads-gauges">
      <div className="gauge">
        <div className="gauge-head">
          <span>Network</span>
          <span className="muted">{rate > 0 ? formatRate(rate) : 'Idle'}</span>
        </div>
        <RateGraph rate={rate} />
      </div>
      <div className="gauge">
        <div className="gauge-head">
          <span>
            <HardDrive size={14} aria-hidden="true" /> Disk
          </span>
          <span className="muted">{disk ? `${formatBytes(disk.available_bytes)} free` : UNKNOWN}</span>
        </div>
        <ProgressBar value={disk ? usedPercent(disk) : 0} label="Disk space used" />
        {disk ? <span className="muted small">{formatBytes(disk.total_bytes)} total</span> : null}
      </div>
    </div>
  );
}

interface DownloadBlockProps {
  entry: DownloadEntry;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
  onDismiss: () => void;
}

const SHOWS_FILE = new Set(['downloading', 'queued', 'installing']);

function DownloadBlock({ entry, onPause, onResume, onCancel, onDismiss }: DownloadBlockProps) {
  return (
    // Able to take the focus for when it has no control left (while it is unpacked).
    <div className="download" role="group" aria-label={entry.title} tabIndex={-1}>
      <div className="download-head">
        <strong className="truncate">{entry.title}</strong>
        <Badge tone={statusTone(entry.status)}>{entry.status}</Badge>
      </div>
      <ProgressBar value={percentOf(writtenBytes(entry), entry.total_bytes)} label={`${entry.title} downloaded`} />
      <span className="muted small">{progressLine(entry)}</span>
      {entry.current_file && SHOWS_FILE.has(entry.status) ? (
        <span className="muted small truncate">{entry.current_file}</span>
      ) : null}
      <Connection entry={entry} />
      {entry.error ? <p className="error small">{entry.error}</p> : null}
      <DownloadActions entry={entry} onPause={onPause} onResume={onResume} onCancel={onCancel} onDismiss={onDismiss} />
    </div>
  );
}

/** The steps of the connection's sheen across the line, and of its pulse. */
export const SHEEN_STEPS = 11;
export const PULSE_STEPS = 5;
/** How many changes of the entry make one step of the sheen and pulse. */
export const CHANGES_PER_STEP = 2;

/**
 * The step of the connection's sheen and pulse, one further for every second change of the
 * entry: they move with the progress events (every 400 ms, so the sheen crosses in about
 * 8.8 s and the pulse beats every 4 s) rather than on an animation's own timer, since the
 * web view draws without a GPU and each frame of their own would come beside every event's.
 * Not with each event: the sheen covers the whole line, which is then drawn again, and it
 * is the largest part of what an event changes in the drawer.
 */
function useConnectionStep(entry: DownloadEntry): number {
  const [seen, setSeen] = useState({ entry, changes: 0 });
  if (seen.entry !== entry) setSeen({ entry, changes: seen.changes + 1 });
  return Math.floor(seen.changes / CHANGES_PER_STEP);
}

function Connection({ entry }: { entry: DownloadEntry }) {
  const https = useServerIsHttps();
  const step = useConnectionStep(entry);
  const line = connectionLine(entry);
  if (!line) return null;
  const { state, names } = line;
  // Only an https server address makes the transfer secure; nothing is claimed before it is known.
  const transport = https === null ? null : https ? 'Secure HTTPS through the Coordinator' : 'Plain HTTP: not encrypted';
  const headline =
    state === 'failed' ? `Couldn't connect to ${names}` : state === 'connecting' ? `Connecting to ${names}` : `Connected to ${names}`;
  return (
    <div
      className={clsx('download-connection', state === 'failed' && 'failed', state === 'connecting' && 'connecting')}
      role="group"
      aria-label="Download connection"
      style={{ '--sheen-step': step % SHEEN_STEPS } as CSSProperties}
      data-pulse={step % PULSE_STEPS}
    >
      <span className="download-connection-icon" aria-hidden="true">
        {state === 'failed' ? (
          <TriangleAlert size={16} />
        ) : state === 'connecting' ? (
          <Spinner />
        ) : https === false ? (
          <ShieldOff size={16} />
        ) : (
          <ShieldCheck size={16} />
        )}
      </span>
      <span className="download-connection-copy">
        <small className="muted">{https ? 'Secure connection' : 'Connection'}</small>
        <strong>{headline}</strong>
        <span className="muted small">
          {state === 'failed' ? 'Quellmoor could not reach an available copy.' : transport}
        </span>
      </span>
      <span className="download-connection-pulse" aria-hidden="true" />
    </div>
  );
}

function DownloadActions({ entry, onPause, onResume, onCancel, onDismiss }: DownloadBlockProps) {
  switch (entry.status) {
    case 'installing':
      return null;
    case 'downloading':
    case 'queued':
      return (
        <div className="download-actions">
          <button type="button" className="btn small-btn" onClick={onPause}>
            <Pause size={14} aria-hidden="true" />
            Pause
          </button>
          <button type="button" className="btn btn-ghost small-btn" onClick={onCancel}>
            Cancel
          </button>
        </div>
      );
    case 'paused':
      return (
        <div className="download-actions">
          <button type="button" className="btn btn-primary small-btn" onClick={onResume}>
            <Play size={14} aria-hidden="true" />
            Resume
          </button>
          <button type="button" className="btn btn-ghost small-btn" onClick={onDismiss}>
            Dismiss
          </button>
        </div>
      );
    default:
      return (
        <div className="download-actions">
          <button type="button" className="btn btn-ghost small-btn" onClick={onDismiss}>
            Dismiss
          </button>
        </div>
      );
  }
}
