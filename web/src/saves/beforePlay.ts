// The first step of Play in the game's drawer: bring a newer cloud save down
// before the game starts. A conflict is settled here only when the member
// turned "Ask before overwriting" off, and then only in the cloud's favour
// when its copy is newer by capture time; the member is told that it replaced
// this machine's copy. Any failure ends the check silently; Play goes on.
import { commands } from '../lib/commands';
import type { SaveRule, Settings } from '../lib/types';
import { withSaveLock } from './saveLock';

export interface BeforePlayOptions {
  /** The settings as loaded; while they are not, both switches count as on. */
  settings: Partial<Settings> | null | undefined;
  /** Told, with the restored folder, when the cloud's copy replaced this machine's in a conflict. */
  onReplacedAutomatically?: (saveFolder: string) => void;
  /** Told after the cloud's copy was restored. */
  onChanged?: () => void;
}

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$/;

/** Milliseconds since 1970 (with any finer fraction) of an RFC 3339 time, or null. */
export function rfc3339Millis(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return null;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (day < 1 || day > daysInMonth) return null;
  let offset = 0;
  if (m[9]) {
    const offsetHours = Number(m[10]);
    const offsetMinutes = Number(m[11]);
    if (offsetHours > 23 || offsetMinutes > 59) return null;
    offset = (m[9] === '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes) * 60_000;
  }
  const fraction = m[7] ? Number(`0${m[7]}`) * 1000 : 0;
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  utc.setUTCHours(hour, minute, second, 0);
  return utc.getTime() + fraction - offset;
}

/** The cloud's copy counts as later only when it has a time and is strictly after this machine's. */
export function cloudIsLater(cloud: unknown, local: unknown): boolean {
  const c = rfc3339Millis(cloud);
  if (local === null || local === undefined) return c !== null;
  const l = rfc3339Millis(local);
  return c !== null && l !== null && c > l;
}

/**
 * Brings the cloud's save down when it is ahead, and, with "Ask before
 * overwriting" off, when both sides changed and the cloud's copy was captured
 * later. With it on a conflict is left to the member, in the drawer's
 * cloud-save section; nothing is asked at Play. Call it for an installed game
 * with its first save rule; it answers when Play may go on.
 */
export async function pullNewerCloudSave(
  gameId: string,
  rule: SaveRule | null,
  options: BeforePlayOptions,
): Promise<void> {
  if (!rule || options.settings?.syncSaves === false) return;
  const askFirst = options.settings?.promptOnSaveConflict !== false;
  try {
    const status = await withSaveLock(gameId, () => commands.saveStatus(gameId, rule));
    const remote = status.remote;
    const slotId = remote?.slotId;
    if (!remote || typeof slotId !== 'string' || slotId === '') return;
    const pull = () => withSaveLock(gameId, () => commands.pullSave(gameId, rule, slotId));
    const state = remote.state;
    if (state === 'remote-newer') {
      await pull();
      options.onChanged?.();
      return;
    }
    if (state !== 'conflict' || askFirst) return;
    if (!cloudIsLater(remote.remote?.capturedAt, status.local?.capturedAt)) return;
    const folder = await pull();
    options.onChanged?.();
    options.onReplacedAutomatically?.(folder);
  } catch {
    // The launch follows in every case; the drawer's section shows where things stand.
  }
}
