import type { QueryClient } from '@tanstack/react-query';
import { keys } from './keys';

/**
 * What a change of a game on this machine or in the library (play, stop, its
 * end, uninstall, unlink, favourite, opening its folder) refreshes: the game
 * lists and entries, the installed games, the home page and the running game.
 */
export function refreshAfterGameChange(client: QueryClient): void {
  for (const queryKey of [keys.games, keys.installed, keys.home, keys.running]) void client.invalidateQueries({ queryKey });
}
