import { useMutation, useMutationState, useQuery, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { refreshAfterGameChange } from '../lib/gameChanged';
import { keys } from '../lib/keys';
import { runningQuery } from '../lib/queries';
import type { RunningGame } from '../lib/types';

// Every Stop of the page is one of these: the drawer's, the Library card's, the top bar's
// chip and the game menu's read the state of them all.
const STOP = ['stop-game'] as const;

interface StopContext {
  /** The run the stop is for: the next run of the same game offers Stop again. */
  run: string | null;
}

/**
 * Stops a running game; on success everything that shows the game's state is
 * refreshed. The drawer, the game menu, the Library's cards and the top bar all stop
 * through this, and read one state from it, whichever of them was pressed: `closing`
 * ("Closing…") holds from the press until the run it stopped has ended or the stop has
 * failed. The stop answers at once; the game may take seconds more to close, or to be
 * ended by force. A failure is told where the Stop was pressed (`isError`, `error`).
 */
export function useStopGame() {
  const client = useQueryClient();
  const running = useQuery({ ...runningQuery(), select: (game) => game?.sessionId ?? null }).data ?? null;
  const stop = useMutation({
    mutationKey: STOP,
    mutationFn: (gameId: string) => commands.stopGame(gameId),
    onMutate: (): StopContext => ({ run: client.getQueryData<RunningGame | null>(keys.running)?.sessionId ?? null }),
    onSuccess: () => refreshAfterGameChange(client),
  });
  const stops = useMutationState({
    filters: { mutationKey: STOP },
    select: (mutation) => ({ status: mutation.state.status, run: (mutation.state.context as StopContext | undefined)?.run ?? null }),
  });
  const last = stops.at(-1);
  const closing =
    stops.some((each) => each.status === 'pending') || (last?.status === 'success' && running !== null && last.run === running);
  return { ...stop, closing };
}
