import { useMutation, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { refreshAfterGameChange } from '../lib/gameChanged';

/**
 * Stops a running game; on success everything that shows the game's state is
 * refreshed. The drawer, the game menu and the Library's cards all stop through this.
 */
export function useStopGame() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (gameId: string) => commands.stopGame(gameId),
    onSuccess: () => refreshAfterGameChange(client),
  });
}
