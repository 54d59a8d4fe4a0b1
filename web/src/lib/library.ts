import { useMutation, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
import { listOrNull, recordOf } from './answers';
import { commands } from './commands';
import { keys } from './keys';

interface LibraryFlagged {
  id?: unknown;
  inLibrary?: boolean;
}

type Snapshot = Array<[QueryKey, unknown]>;

/** Sets `inLibrary` of one game in every cached list and in its own entry. */
export function markInLibrary(client: QueryClient, gameId: string, inLibrary: boolean): void {
  for (const [key, data] of client.getQueriesData({ queryKey: keys.games })) {
    const entry = recordOf(data);
    if (!entry) continue;
    const items = listOrNull<LibraryFlagged>(entry.items);
    if (items) {
      if (!items.some((item) => item?.id === gameId)) continue;
      client.setQueryData(key, { ...entry, items: items.map((item) => (item?.id === gameId ? { ...item, inLibrary } : item)) });
    } else if (key.length === 2 && key[1] === gameId) {
      client.setQueryData(key, { ...entry, inLibrary });
    }
  }
}

function useLibraryChange(inLibrary: boolean) {
  const client = useQueryClient();
  return useMutation<unknown, unknown, string, Snapshot>({
    mutationFn: (gameId) =>
      inLibrary ? commands.post(`/games/${gameId}/library`) : commands.del(`/games/${gameId}/library`),
    onMutate: async (gameId) => {
      // A list fetched before the flip would otherwise overwrite it.
      await client.cancelQueries({ queryKey: keys.games });
      const snapshot = client.getQueriesData({ queryKey: keys.games });
      markInLibrary(client, gameId, inLibrary);
      return snapshot;
    },
    onError: (_err, _gameId, snapshot) => {
      for (const [key, data] of snapshot ?? []) client.setQueryData(key, data);
    },
    onSettled: () => {
      void client.invalidateQueries({ queryKey: keys.gamesLibrary });
      void client.invalidateQueries({ queryKey: keys.home });
    },
  });
}

export const useAddToLibrary = () => useLibraryChange(true);
export const useRemoveFromLibrary = () => useLibraryChange(false);
