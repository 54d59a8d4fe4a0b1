import type { GameSummary } from '../lib/games';
import type { InstalledGame } from '../lib/types';

/** A game as the server lists it; members not given are those of a plain, owned game. */
export function gameSummary(id: string, title: string, extra: Partial<GameSummary> = {}): GameSummary {
  return {
    id,
    title,
    sortTitle: title.toLowerCase(),
    kind: 'zip',
    sizeBytes: 1_610_612_736,
    fileCount: 10,
    releaseDate: '2019-10-03',
    rating: 80,
    genres: ['Puzzle'],
    platforms: ['Windows'],
    summary: null,
    art: { cover: `/media/covers/${id}.svg`, banner: null, hero: null, logo: null, icon: null },
    matchStatus: 'auto',
    isFavorite: false,
    addedAt: '2025-01-01T00:00:00Z',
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
    hostCount: 1,
    ...extra,
  };
}

export function installedGame(gameId: string, title: string, extra: Partial<InstalledGame> = {}): InstalledGame {
  return {
    gameId,
    title,
    installPath: `/games/${title}`,
    executable: `/games/${title}/game.exe`,
    sizeBytes: 1024,
    installedAt: '2025-02-01T00:00:00+00:00',
    saveBaseSha256: null,
    ...extra,
  };
}
