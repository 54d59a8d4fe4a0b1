import { keepPreviousData, queryOptions, type QueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { GameList, GameSummary } from './game';
import { itemsOf } from './game';
import { libraryPath, requestFilter, storePath, type LibraryParams, type StoreParams } from './listing';

/** GET "/games" for the Library; the last answer stays on screen while the next one loads. */
export const libraryQuery = (params: LibraryParams) => {
  const asked = { ...params, filter: requestFilter(params.filter) };
  return queryOptions({
    queryKey: keys.libraryList(asked.search, asked.filter, asked.sort, asked.groupId),
    queryFn: () => commands.get<GameList>(libraryPath(asked)),
    placeholderData: keepPreviousData,
  });
};

export const storeQuery = (params: StoreParams) =>
  queryOptions({
    queryKey: keys.storeList(params.search, params.genre, params.sort),
    queryFn: () => commands.get<GameList>(storePath(params)),
    placeholderData: keepPreviousData,
  });

export interface GenreCount {
  value: string;
  count: number;
}

export const storeFiltersQuery = () =>
  queryOptions({
    queryKey: keys.storeFilters,
    queryFn: async () => {
      const answer = await commands.get<{ genres?: unknown } | null>('/games/filters');
      return Array.isArray(answer?.genres) ? (answer.genres as GenreCount[]) : [];
    },
    staleTime: 300_000,
  });

/** The freshest facts the page holds of one game: its own entry, else any cached list. */
export function knownSummary(client: QueryClient, gameId: string): GameSummary | undefined {
  const own = client.getQueryData<GameSummary>(keys.game(gameId));
  if (own && typeof own === 'object' && own.id === gameId) return own;
  for (const [, data] of client.getQueriesData({ queryKey: keys.games })) {
    const found = itemsOf(data).find((game) => game?.id === gameId);
    if (found) return found;
  }
  return undefined;
}
