import { keepPreviousData, queryOptions, type QueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { listIn, listOrNull } from '../lib/answers';
import { readGameList, type GameSummary } from '../lib/games';
import { libraryPath, requestFilter, storePath, type LibraryParams, type StoreParams } from './listing';

/** GET "/games" for the Library; the last answer stays on screen while the next one loads. */
export const libraryQuery = (params: LibraryParams) => {
  const asked = { ...params, filter: requestFilter(params.filter) };
  return queryOptions({
    queryKey: keys.libraryList(asked.search, asked.filter, asked.sort, asked.groupId),
    queryFn: async () => readGameList(await commands.get(libraryPath(asked))),
    placeholderData: keepPreviousData,
  });
};

export const storeQuery = (params: StoreParams) =>
  queryOptions({
    queryKey: keys.storeList(params.search, params.genre, params.sort),
    queryFn: async () => readGameList(await commands.get(storePath(params))),
    placeholderData: keepPreviousData,
  });

export interface GenreCount {
  value: string;
  count: number;
}

export const storeFiltersQuery = () =>
  queryOptions({
    queryKey: keys.storeFilters,
    queryFn: async () => listIn<GenreCount>(await commands.get('/games/filters'), 'genres'),
    staleTime: 300_000,
  });

/**
 * The freshest facts the page holds of one game: its own entry, else any cached
 * list (a page of games or a list of them, as the keys under ["games"] hold).
 */
export function knownSummary(client: QueryClient, gameId: string): GameSummary | undefined {
  const own = client.getQueryData<GameSummary>(keys.game(gameId));
  if (own && own.id === gameId) return own;
  for (const [, data] of client.getQueriesData({ queryKey: keys.games })) {
    const found = (listOrNull<GameSummary>(data) ?? listIn<GameSummary>(data, 'items')).find((game) => game?.id === gameId);
    if (found) return found;
  }
  return undefined;
}
