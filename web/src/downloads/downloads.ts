import { listOf, recordOf } from '../lib/answers';
import type { DownloadSnapshot, DownloadStatus, SourceStatus } from '../lib/types';

// The downloads list the window shows: the back end's entries, plus the
// front end's own status "installing" while a finished package is unpacked.

export type DownloadEntryStatus = DownloadStatus | 'installing';

export interface DownloadEntry extends Omit<DownloadSnapshot, 'status'> {
  status: DownloadEntryStatus;
  /**
   * Set on a paused entry whose count the pause set back: the bytes of pieces
   * still under way, which only count once whole and checked, and come again.
   */
  dropped_bytes?: number;
}

export const UNPACKING_TEXT = 'Unpacking game files…';
export const FINISH_FAILED_TEXT = 'Could not finish installing';

const ACTIVE: ReadonlySet<DownloadEntryStatus> = new Set(['downloading', 'queued', 'verifying']);

let collator: Intl.Collator | undefined;

/** Titles in the member's own alphabetical order. */
export function sortDownloads(list: readonly DownloadEntry[]): DownloadEntry[] {
  collator ??= new Intl.Collator();
  const compare = collator.compare;
  return [...list].sort((a, b) => compare(a.title, b.title));
}

/**
 * The next entry of a game as its list shows it: a pause that set the count
 * back says by how much, for as long as the entry stays paused where it stopped.
 */
export function followEntry(previous: DownloadEntry | undefined, next: DownloadEntry): DownloadEntry {
  // The back end knows nothing of the unpacking: to it the entry stays completed meanwhile.
  if (previous?.status === 'installing' && next.status === 'completed') return asInstalling(next);
  if (next.status !== 'paused' || !previous) return next;
  if (previous.status === 'paused') {
    const kept = previous.dropped_bytes && previous.downloaded_bytes === next.downloaded_bytes;
    return kept ? { ...next, dropped_bytes: previous.dropped_bytes } : next;
  }
  const dropped = previous.downloaded_bytes - next.downloaded_bytes;
  return dropped > 0 ? { ...next, dropped_bytes: dropped } : next;
}

/** Replaces the entry of the same game (or adds it) and keeps the order. */
export function upsertDownload(list: readonly DownloadEntry[], entry: DownloadEntry): DownloadEntry[] {
  const previous = list.find((e) => e.game_id === entry.game_id);
  return sortDownloads([...list.filter((e) => e.game_id !== entry.game_id), followEntry(previous, entry)]);
}

/**
 * The list a read of the back end's queue leaves: its answer, except for the
 * games that an event or a dismissal changed while the read was under way,
 * which keep what the window shows now, being newer than the answer. `before`
 * is the list as the read began and `now` as it ends; every change makes a new
 * entry, so a game changed meanwhile is one whose entry is another object.
 */
export function settleListAnswer(
  answer: readonly DownloadEntry[],
  before: readonly DownloadEntry[],
  now: readonly DownloadEntry[],
): DownloadEntry[] {
  const was = new Map(before.map((e) => [e.game_id, e]));
  const is = new Map(now.map((e) => [e.game_id, e]));
  const changed = (gameId: string) => was.get(gameId) !== is.get(gameId);
  return sortDownloads([
    ...answer.filter((e) => !changed(e.game_id)).map((e) => followEntry(is.get(e.game_id), e)),
    ...now.filter((e) => changed(e.game_id)),
  ]);
}

export function patchDownload(
  list: readonly DownloadEntry[],
  gameId: string,
  patch: Partial<DownloadEntry>,
): DownloadEntry[] {
  if (!list.some((e) => e.game_id === gameId)) return list as DownloadEntry[];
  return list.map((e) => (e.game_id === gameId ? { ...e, ...patch } : e));
}

/** Downloads still under way: the count on the sidebar's "Downloads". */
export function activeDownloadCount(list: readonly DownloadEntry[]): number {
  return list.filter((e) => ACTIVE.has(e.status)).length;
}

/** The look of an entry whose package is being unpacked. */
export function asInstalling(entry: DownloadEntry): DownloadEntry {
  return { ...entry, status: 'installing', current_file: UNPACKING_TEXT };
}

/** The text a failed install shows: the back end's own, else a plain sentence. */
export function finishFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure || FINISH_FAILED_TEXT;
  if (failure && typeof failure === 'object') {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return FINISH_FAILED_TEXT;
}

/** A `download://progress` payload or a listed entry, or null when it does not name a game. */
export function readSnapshot(payload: unknown): DownloadEntry | null {
  const entry = recordOf(payload) as DownloadEntry | null;
  if (!entry || typeof entry.game_id !== 'string' || !entry.game_id) return null;
  return {
    ...entry,
    title: typeof entry.title === 'string' ? entry.title : '',
    sources: listOf<SourceStatus>(entry.sources),
  };
}
