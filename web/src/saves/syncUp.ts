import { commands } from '../lib/commands';
import type { SaveStatus } from '../lib/types';
import { fetchGameRules, firstSaveRule } from '../lib/gameRules';
import { withSaveLock } from './saveLock';

/** Upload only what is this machine's alone: ahead of the cloud, or never uploaded. */
export function shouldUpload(status: SaveStatus | null | undefined): boolean {
  if (!status?.local) return false;
  const state = status.remote?.state;
  return state === 'local-newer' || state === 'no-remote';
}

/**
 * Uploads a game's save when this machine is ahead, and answers whether it
 * did. `live` answers whether the member who started it is still the one
 * signed in; once it says no, nothing more is sent. Every failure ends the
 * attempt silently (answering false): the next trigger starts from the beginning.
 */
export async function syncUpGame(gameId: string, live: () => boolean = () => true): Promise<boolean> {
  try {
    const rule = firstSaveRule(await fetchGameRules(gameId));
    if (!rule || !live()) return false;
    return await withSaveLock(gameId, async () => {
      if (!live()) return false;
      const status = await commands.saveStatus(gameId, rule);
      if (!live() || !shouldUpload(status)) return false;
      await commands.pushSave(gameId, rule, false);
      return true;
    });
  } catch {
    // Silent by design; the drawer's cloud-save section shows the outcome.
    return false;
  }
}
