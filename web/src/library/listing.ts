// What the Library and Store ask the server for, and what they show of the answer.
import { queryString } from '../lib/format';
import type { InstalledGame } from '../lib/types';
import { summaryFromInstalled, type GameSummary } from '../lib/games';

export type LibraryFilter = 'all' | 'installed' | 'favourites';
export type LibrarySort = 'played' | 'title' | 'playtime' | 'added';
export type StoreSort = 'added' | 'title' | 'rating' | 'released' | 'size';

export const LIBRARY_FILTERS: ReadonlyArray<{ value: LibraryFilter; label: string }> = [
  { value: 'all', label: 'All' },
  { value: 'installed', label: 'Installed' },
  { value: 'favourites', label: 'Favourites' },
];

export const LIBRARY_SORTS: ReadonlyArray<{ value: LibrarySort; label: string }> = [
  { value: 'played', label: 'Recently played' },
  { value: 'title', label: 'Title' },
  { value: 'playtime', label: 'Most played' },
  { value: 'added', label: 'Recently added' },
];

export const STORE_SORTS: ReadonlyArray<{ value: StoreSort; label: string }> = [
  { value: 'added', label: 'Newest' },
  { value: 'title', label: 'Title' },
  { value: 'rating', label: 'Best rated' },
  { value: 'released', label: 'Release date' },
  { value: 'size', label: 'Size' },
];

/** Each tab asks for one page and never pages further. */
export const LIBRARY_LIMIT = 200;
export const STORE_LIMIT = 120;
/** Typing takes effect once it has paused this long. */
export const SEARCH_PAUSE_MS = 250;

/** Titles read A to Z; every other sort puts the most first. */
export const sortOrder = (sort: string): 'asc' | 'desc' => (sort === 'title' ? 'asc' : 'desc');

export interface LibraryParams {
  search: string;
  filter: LibraryFilter;
  sort: LibrarySort;
  groupId: string | null;
}

/** "Installed" is filtered here, from the same answer as "All", so both share one request. */
export const requestFilter = (filter: LibraryFilter): LibraryFilter => (filter === 'installed' ? 'all' : filter);

export function libraryPath({ search, filter, sort, groupId }: LibraryParams): string {
  return `/games${queryString({
    scope: 'library',
    search,
    favoritesOnly: filter === 'favourites' ? 'true' : false,
    collectionId: groupId,
    sort,
    order: sortOrder(sort),
    limit: LIBRARY_LIMIT,
  })}`;
}

export interface StoreParams {
  search: string;
  genre: string | null;
  sort: StoreSort;
}

export function storePath({ search, genre, sort }: StoreParams): string {
  return `/games${queryString({ search, genre, sort, order: sortOrder(sort), limit: STORE_LIMIT })}`;
}

const titleHas = (title: string, search: string) => title.toLocaleLowerCase().includes(search.toLocaleLowerCase());

/**
 * Offline with nothing from the server: the installed games in their own order, by the
 * search alone (segment and group cannot be told without the server).
 */
export function offlineFallback(installed: readonly InstalledGame[], search: string): GameSummary[] {
  return installed.filter((game) => titleHas(game.title, search)).map(summaryFromInstalled);
}

/**
 * The "Installed" segment: the answer's installed games in the server's order, then
 * every other installed game (beyond the page, or not in the library) with the facts
 * the page has of it, matched by the search. With a group chosen only the server can
 * tell membership, so the answer alone counts.
 */
export function installedSegment(
  answer: readonly GameSummary[],
  installed: readonly InstalledGame[],
  search: string,
  groupChosen: boolean,
  known: (gameId: string) => GameSummary | undefined = () => undefined,
): GameSummary[] {
  const ids = new Set(installed.map((game) => game.gameId));
  const shown = answer.filter((game) => ids.has(game.id));
  if (groupChosen) return shown;
  const listed = new Set(shown.map((game) => game.id));
  const rest = installed
    .filter((game) => !listed.has(game.gameId))
    .map((game) => known(game.gameId) ?? summaryFromInstalled(game))
    .filter((game) => titleHas(game.title, search));
  return [...shown, ...rest];
}

/** The muted line under a toolbar when the server has more matches than it sent. */
export function truncationNote(shown: number, total: number): string | null {
  if (!(total > shown)) return null;
  return `Showing ${shown.toLocaleString()} of ${total.toLocaleString()}. Search to narrow the list.`;
}

export interface LibraryEmpty {
  title: string;
  message: string;
}

export function libraryEmpty({ offline, groupName, search }: { offline: boolean; groupName: string | null; search: string }): LibraryEmpty {
  if (offline) {
    return {
      title: 'Nothing installed on this machine',
      message: 'The server is not reachable, so this is only what is already on this disk.',
    };
  }
  if (groupName !== null) {
    return { title: `Nothing in ${groupName}`, message: 'Right-click a game and choose "Add to group…" to file it here.' };
  }
  if (search) return { title: 'Nothing matches', message: 'Try a different search.' };
  return { title: 'Your library is empty', message: 'Head to the Store tab and add a few games to get started.' };
}
