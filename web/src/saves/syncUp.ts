import { commands } from '../lib/commands';
import type { SaveStatus } from '../lib/types';
import { fetchGameRules, firstSaveRule } from './rules';
import { withSaveLock } from './saveLock';

/** Upload only what is this machine's alone: ahead of the cloud, or never uploaded. */
export function shouldUpload(status: SaveStatus | null | undefined): boolean {
  if (!status?.local) return false;
  const state = status.remote?.state;
  return state === 'local-newer' || state === 'no-remote';
}

/**
 * Uploads a game's save when this machine is ahead. `live` answers whether
 * the member who started it is still the one signed in; once it says no,
 * nothing more is sent. Every failure ends the attempt silently: the next
 * trigger starts from the beginning.
 */
export async function syncUpGame(gameId: string, live: () => boolean = () => true): Promise<void> {
  try {
    const rule = firstSaveRule(await fetchGameRules(gameId));
    if (!rule || !live()) return;
    await withSaveLock(gameId, async () => {
      if (!live()) return;
      const status = await commands.saveStatus(gameId, rule);
      if (!live() || !shouldUpload(status)) return;
      await commands.pushSave(gameId, rule, false);
    });
  } catch {
    // Silent by design; the drawer's cloud-save section shows the outcome.
  }
}
