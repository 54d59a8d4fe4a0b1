import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { refreshAfterGameChange } from '../lib/gameChanged';
import { keys } from '../lib/keys';
import { runningQuery } from '../lib/queries';
import type { RunningGame } from '../lib/types';

/**
 * Stops a running game; on success everything that shows the game's state is
 * refreshed. The drawer, the game menu, the Library's cards and the top bar all stop
 * through this, and read one rule from it: `closing` ("Closing…") holds from the press
 * until the run it stopped has ended or the stop has failed. The stop answers at once;
 * the game may take seconds more to close, or to be ended by force.
 */
export function useStopGame() {
  const client = useQueryClient();
  const running = useQuery({ ...runningQuery(), select: (game) => game?.sessionId ?? null }).data ?? null;
  const stop = useMutation({
    mutationFn: (gameId: string) => commands.stopGame(gameId),
    // The run this stop is for: the next run of the same game offers Stop again.
    onMutate: () => ({ run: client.getQueryData<RunningGame | null>(keys.running)?.sessionId ?? null }),
    onSuccess: () => refreshAfterGameChange(client),
  });
  const closing = stop.isPending || (stop.isSuccess && running !== null && running === stop.context?.run);
  return { ...stop, closing };
}
