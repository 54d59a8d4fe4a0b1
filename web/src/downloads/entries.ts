// Decisions of the downloads drawer, kept apart from its markup.
import type { BadgeTone } from '../lib/components/blocks';
import { formatBytes, formatRate, formatTimeLeft } from '../lib/format';
import type { DownloadEntry, DownloadEntryStatus } from './downloads';

const TONES: Partial<Record<DownloadEntryStatus, BadgeTone>> = {
  failed: 'danger',
  completed: 'success',
  paused: 'warning',
  canceled: 'neutral',
};

export const statusTone = (status: DownloadEntryStatus): BadgeTone => TONES[status] ?? 'info';

export const percentOf = (done: number, total: number) => (total > 0 ? (done / total) * 100 : 0);

// A finished package is whole whatever its count says: the back end lists one
// with nothing counted after a restart, and the unpacking follows from there.
const FINISHED: ReadonlySet<DownloadEntryStatus> = new Set(['completed', 'installing']);

/** The bytes an entry shows as written. */
export const writtenBytes = (entry: Pick<DownloadEntry, 'status' | 'downloaded_bytes' | 'total_bytes'>) =>
  FINISHED.has(entry.status) ? Math.max(entry.downloaded_bytes, entry.total_bytes) : entry.downloaded_bytes;

/** "{downloaded} of {total}", with rate and time left while it moves, and the file count. */
export function progressLine(entry: DownloadEntry): string {
  let line = `${formatBytes(writtenBytes(entry))} of ${formatBytes(entry.total_bytes)}`;
  if (entry.status === 'downloading' || entry.status === 'queued') {
    const rate = entry.bytes_per_second;
    line += ` · ${formatRate(rate)} · ${formatTimeLeft(entry.total_bytes - entry.downloaded_bytes, rate)} left`;
  }
  if (entry.files_total > 1) line += ` · ${entry.files_completed}/${entry.files_total} files`;
  // Without this the count falling at a pause reads as lost progress.
  if (entry.status === 'paused' && entry.dropped_bytes) {
    line += ` · the ${formatBytes(entry.dropped_bytes)} of unfinished pieces download again on resume`;
  }
  return line;
}

/** The rate over all moving downloads: the network gauge's figure. */
export function networkRate(entries: readonly DownloadEntry[]): number {
  return entries.reduce(
    (sum, e) => (e.status === 'downloading' && e.bytes_per_second > 0 ? sum + e.bytes_per_second : sum),
    0,
  );
}

/** Dismissing asks first only when it could throw away bytes of an unfinished download. */
export const dismissAsks = (entry: DownloadEntry) => entry.downloaded_bytes > 0 && entry.status !== 'completed';

/** A cancel still means something only while the transfer has not ended. */
const CANCELLABLE: ReadonlySet<DownloadEntryStatus> = new Set(['queued', 'downloading', 'verifying', 'paused']);

/**
 * Whether the keep-or-remove question still applies to the entry as it is now: a cancel
 * while the transfer has not ended, a dismissal while it could throw away bytes. A
 * download that ends behind its question (finished, failed) takes the question away.
 */
export const stillAsks = (question: 'cancel' | 'dismiss', entry: DownloadEntry | undefined) =>
  entry !== undefined && (question === 'cancel' ? CANCELLABLE.has(entry.status) : dismissAsks(entry));

export type ConnectionState = 'failed' | 'connecting' | 'connected';

export interface ConnectionLine {
  state: ConnectionState;
  names: string;
}

function distinctLabels(labels: readonly string[]): string[] {
  return [...new Set(labels.filter((label) => label !== ''))];
}

/** "a", "a & b", "a, b & c"; "an available source" for none. */
export function joinNames(names: readonly string[]): string {
  if (names.length === 0) return 'an available source';
  if (names.length === 1) return names[0]!;
  return `${names.slice(0, -1).join(', ')} & ${names[names.length - 1]!}`;
}

// Only a transfer under way has a connection; the sources a paused or ended
// entry still lists say where its bytes came from once, not where they come from.
const TRANSFERRING: ReadonlySet<DownloadEntryStatus> = new Set(['queued', 'downloading', 'verifying']);

/** Where the bytes come from, or null when the entry is not under way or names no source. */
export function connectionLine(entry: Pick<DownloadEntry, 'sources' | 'status'>): ConnectionLine | null {
  const { sources } = entry;
  if (sources.length === 0 || !TRANSFERRING.has(entry.status)) return null;
  const available = distinctLabels(sources.filter((s) => s.status === 'available').map((s) => s.label ?? ''));
  const all = distinctLabels(sources.map((s) => s.label ?? ''));
  const state: ConnectionState = available.length === 0 ? 'failed' : entry.status === 'queued' ? 'connecting' : 'connected';
  return { state, names: joinNames(available.length > 0 ? available : all) };
}
