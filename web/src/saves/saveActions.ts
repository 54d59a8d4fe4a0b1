// The drawer's two cloud-save buttons ("Upload" or "Keep this machine’s",
// "Download" or "Keep the cloud’s"). They take their turn with the automation
// so that an upload and a restore of one game never work on its folder at once.
import { commands } from '../lib/commands';
import type { SaveRule } from '../lib/types';
import { withSaveLock } from './saveLock';

/** Sends this machine's save; `force` settles a conflict in this machine's favour. */
export function uploadSave(gameId: string, rule: SaveRule, force: boolean): Promise<unknown> {
  return withSaveLock(gameId, () => commands.pushSave(gameId, rule, force));
}

/** Replaces this machine's save with the newest cloud copy of the slot; answers the restored folder. */
export function restoreCloudSave(gameId: string, rule: SaveRule, slotId: string): Promise<string> {
  return withSaveLock(gameId, () => commands.pullSave(gameId, rule, slotId));
}
