import { useMutation, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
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
    if (!data || typeof data !== 'object') continue;
    const items = (data as { items?: unknown }).items;
    if (Array.isArray(items)) {
      if (!items.some((item: LibraryFlagged) => item?.id === gameId)) continue;
      client.setQueryData(key, {
        ...(data as object),
        items: items.map((item: LibraryFlagged) => (item?.id === gameId ? { ...item, inLibrary } : item)),
      });
    } else if (key.length === 2 && key[1] === gameId) {
      client.setQueryData(key, { ...(data as object), inLibrary });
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
