import { listIn, numberIn } from './answers';
import type { InstalledGame } from './types';

/** Server paths of a game's pictures; any may be null. */
export interface GameArt {
  cover: string | null;
  banner: string | null;
  hero: string | null;
  logo: string | null;
  icon: string | null;
}

/** One game as the server lists it (GET "/games" and the home page). */
export interface GameSummary {
  id: string;
  title: string;
  sortTitle: string;
  kind: string;
  sizeBytes: number;
  fileCount: number;
  releaseDate: string | null;
  rating: number | null;
  genres: string[];
  platforms: string[];
  summary: string | null;
  art: GameArt;
  matchStatus: 'unmatched' | 'auto' | 'manual' | 'skipped' | string;
  isFavorite: boolean;
  addedAt: string;
  isMissing: boolean;
  inLibrary: boolean;
  playSeconds: number;
  lastPlayedAt: string | null;
  achievementCount: number;
  unlockedCount: number;
  hasLaunchRule: boolean;
  hasSaveRule: boolean;
  availability: 'ready' | 'coming-soon' | string;
  availabilityNote: string | null;
  hostCount: number;
}

/** GET "/games": one page of matches and the number of all matches. */
export interface GameList {
  items: GameSummary[];
  total: number;
}

/** A page of games as the server sent it; the count of all matches is the items' count when it gave none. */
export function readGameList(answer: unknown): GameList {
  const items = listIn<GameSummary>(answer, 'items');
  return { items, total: numberIn(answer, 'total') ?? items.length };
}

export const isComingSoon = (game: Pick<GameSummary, 'availability'>) => game.availability === 'coming-soon';

/** The tooltip of a card's coming-soon chip and button. */
export const comingSoonTooltip = (game: Pick<GameSummary, 'availabilityNote'>) =>
  game.availabilityNote || 'Not ready to install yet.';

/** What the Library shows for an installed game when the server cannot be asked. */
export function summaryFromInstalled(game: InstalledGame): GameSummary {
  return {
    id: game.gameId,
    title: game.title,
    sortTitle: game.title.toLowerCase(),
    kind: 'folder',
    sizeBytes: game.sizeBytes,
    fileCount: 0,
    releaseDate: null,
    rating: null,
    genres: [],
    platforms: [],
    summary: null,
    art: { cover: null, banner: null, hero: null, logo: null, icon: null },
    matchStatus: 'unmatched',
    isFavorite: false,
    addedAt: game.installedAt,
    isMissing: false,
    inLibrary: true,
    playSeconds: 0,
    lastPlayedAt: null,
    achievementCount: 0,
    unlockedCount: 0,
    hasLaunchRule: false,
    hasSaveRule: false,
    availability: 'ready',
    availabilityNote: null,
    hostCount: 0,
  };
}
