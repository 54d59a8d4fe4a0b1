// What the game's drawer reads of the server, and its pure decisions.
import { listIn, recordOf } from '../lib/answers';
import type { BadgeTone } from '../lib/components/blocks';
import { countOf } from '../lib/format';
import type { DownloadEntry, DownloadEntryStatus } from '../downloads/downloads';
import type { GameRules, InstalledGame, LaunchOptions, PlayEnded, ProbeResult } from '../lib/types';
import { isVideoId } from '../media/youtube';
import type { MediaItem } from '../media/MediaViewer';

export interface GameArtPaths {
  cover?: string | null;
  hero?: string | null;
  logo?: string | null;
}

export interface GameHost {
  direct?: boolean;
  [member: string]: unknown;
}

export interface GameCopy {
  gameId: string;
  libraryName: string;
  relPath: string;
  sizeBytes: number;
  hosts: GameHost[];
}

/** GET "/games/{id}": the list's summary of the game and the members only the drawer reads. */
export interface GameDetail {
  id: string;
  title: string;
  sizeBytes: number;
  releaseDate?: string | null;
  genres: string[];
  summary?: string | null;
  art?: GameArtPaths | null;
  isMissing?: boolean;
  inLibrary?: boolean;
  playSeconds?: number;
  lastPlayedAt?: string | null;
  achievementCount?: number;
  unlockedCount?: number;
  hasSaveRule?: boolean;
  availability?: string;
  availabilityNote?: string | null;
  developers: string[];
  storyline?: string | null;
  screenshots: string[];
  videos: string[];
  copies: GameCopy[];
}

/** GET "/games/{id}" with its lists present (empty where the server sent none). */
export function readGameDetail(answer: unknown): GameDetail {
  const entry = recordOf(answer);
  if (!entry) throw new Error('The server sent no game.');
  return {
    ...(entry as unknown as GameDetail),
    genres: listIn<string>(entry, 'genres'),
    developers: listIn<string>(entry, 'developers'),
    screenshots: listIn<string>(entry, 'screenshots'),
    videos: listIn<string>(entry, 'videos'),
    copies: listIn<GameCopy>(entry, 'copies').map((copy) => ({ ...copy, hosts: listIn<GameHost>(copy, 'hosts') })),
  };
}

/**
 * What the drawer shows of an installed game whose detail cannot be read: its
 * title and nothing the server would have said (no size of its own, no lists).
 */
export function installedDetail(installed: InstalledGame): GameDetail {
  return {
    id: installed.gameId,
    title: installed.title,
    sizeBytes: 0,
    genres: [],
    developers: [],
    screenshots: [],
    videos: [],
    copies: [],
  };
}

export interface Achievement {
  id: string;
  name: string;
  description?: string | null;
  iconUrl?: string | null;
  unlockedAt?: string | null;
  globalPercent?: number | null;
}

/** The first launch rule's members as `launch_game` takes them (absent ones left out by the command layer). */
export function launchOptions(rules: GameRules | null | undefined): LaunchOptions {
  const first = rules?.launch[0];
  if (!first) return {};
  return { executableOverride: first.executable ?? null, args: first.args ?? null, workingDir: first.workingDir ?? null };
}

// ---- the main action ----

const ACTIVE = new Set(['queued', 'downloading', 'verifying', 'installing']);

export const isDownloadActive = (download: DownloadEntry | null) => download !== null && ACTIVE.has(download.status);

export type MainAction =
  | { kind: 'stop' }
  | { kind: 'play' }
  | { kind: 'coming-soon'; note: string | null }
  | { kind: 'install'; label: string; active: boolean; disabled: boolean };

// What the button says while the game's download is under way: the step it is
// at now, so a package still arriving never reads as being installed.
const ACTIVE_LABELS: Readonly<Record<string, string>> = {
  queued: 'Queued…',
  downloading: 'Downloading…',
  verifying: 'Verifying…',
  installing: 'Installing…',
};

function percentText(download: DownloadEntry): string | null {
  if (!(download.total_bytes > 0)) return null;
  return `${Math.round((download.downloaded_bytes / download.total_bytes) * 100)}%`;
}

/** The one action that fits the game's state on this machine. */
export function mainAction(
  game: Pick<GameDetail, 'isMissing' | 'availability' | 'availabilityNote'>,
  installed: InstalledGame | null,
  isRunning: boolean,
  download: DownloadEntry | null,
): MainAction {
  if (installed && isRunning) return { kind: 'stop' };
  if (installed) return { kind: 'play' };
  const active = isDownloadActive(download);
  if (game.availability === 'coming-soon' && !active) return { kind: 'coming-soon', note: game.availabilityNote ?? null };
  let label = 'Install';
  if (game.isMissing) label = 'Unavailable';
  else if (active && download) {
    const step = ACTIVE_LABELS[download.status]!;
    // Unpacking has no share of its own to show: the download's is complete.
    const percent = download.status === 'installing' ? null : percentText(download);
    label = percent ? `${step} ${percent}` : step;
  } else if (download?.status === 'paused') {
    const percent = percentText(download);
    label = percent ? `Resume (${percent})` : 'Resume';
  }
  return { kind: 'install', label, active, disabled: active || Boolean(game.isMissing) };
}

// ---- the notice line ----

/**
 * A notice speaks of a state of the game on this machine and goes once that
 * state has moved on. Until the shell's list shows what the action did, it
 * still shows the state before it (an old run's entry, the game still installed),
 * so a notice also remembers whether its state has been seen yet.
 */
export type DrawerNotice =
  | { kind: 'started'; from: DownloadEntryStatus | null; seen: boolean }
  | { kind: 'closing' }
  | { kind: 'uninstalled'; filesKept: boolean; seen: boolean };

export interface NoticeFacts {
  installed: boolean;
  isRunning: boolean;
  download: DownloadEntry | null;
}

/** The notice as the game's state now has it: the same one, an updated one, or none. */
export function followNotice(notice: DrawerNotice | null, facts: NoticeFacts): DrawerNotice | null {
  if (!notice) return null;
  switch (notice.kind) {
    case 'started': {
      if (facts.installed) return null;
      if (isDownloadActive(facts.download)) return notice.seen ? notice : { ...notice, seen: true };
      // Ended after it was seen running, or in another state than the old entry's.
      const endedSince = notice.seen || (facts.download !== null && facts.download.status !== notice.from);
      return endedSince ? null : notice;
    }
    case 'closing':
      return facts.isRunning ? notice : null;
    case 'uninstalled':
      if (!facts.installed) return notice.seen ? notice : { ...notice, seen: true };
      return notice.seen ? null : notice;
  }
}

// ---- media ----

/** Trailers first, then screenshots; ids that are not video ids are left out. */
export function mediaItems(game: Pick<GameDetail, 'title' | 'videos' | 'screenshots'>): MediaItem[] {
  const videos = (game.videos ?? []).filter(isVideoId);
  const shots = (game.screenshots ?? []).filter((path) => typeof path === 'string' && path !== '');
  return [
    ...videos.map((id, i): MediaItem => ({ kind: 'youtube', path: id, label: `${game.title} — trailer ${i + 1}` })),
    ...shots.map((path, i): MediaItem => ({ kind: 'image', path, label: `${game.title} — screenshot ${i + 1}` })),
  ];
}

export function mediaCount(items: readonly MediaItem[]): string {
  const trailers = items.filter((item) => item.kind === 'youtube').length;
  const shots = items.length - trailers;
  return [trailers > 0 ? countOf(trailers, 'trailer') : null, shots > 0 ? countOf(shots, 'screenshot') : null]
    .filter(Boolean)
    .join(' · ');
}

// ---- cloud saves ----

const SAVE_BADGES: Record<string, [string, BadgeTone]> = {
  'in-sync': ['Up to date', 'success'],
  'local-newer': ['This machine is ahead', 'warning'],
  'remote-newer': ['The cloud is ahead', 'warning'],
  conflict: ['Conflict', 'danger'],
  'no-remote': ['Never uploaded', 'neutral'],
  'no-local': ['Not on this machine', 'neutral'],
};

export function saveBadge(state: unknown): [string, BadgeTone] {
  return (typeof state === 'string' ? SAVE_BADGES[state] : undefined) ?? ['Unknown', 'warning'];
}

// ---- download hosts and the speed test ----

export function hostsSentence(copies: readonly GameCopy[]): string {
  const hosts = copies.flatMap((copy) => copy.hosts ?? []);
  const h = hosts.length;
  const base =
    h === 0
      ? 'None of the machines holding this game are online at the moment.'
      : h === 1
        ? 'One machine is holding this game and is online.'
        : `${h} machines are holding this game. Downloads use whichever is quickest and fall back the moment one stops answering.`;
  return hosts.some((host) => host.direct === true) ? `${base} At least one of them serves downloads directly.` : base;
}

export function copyBadge(copy: GameCopy): [string, BadgeTone] {
  const hosts = copy.hosts ?? [];
  if (hosts.length === 0) return ['Offline', 'neutral'];
  return hosts.some((host) => host.direct === true) ? ['Direct', 'success'] : ['Online', 'info'];
}

const rateOf = (result: ProbeResult) => (result.ok && typeof result.bytes_per_second === 'number' ? result.bytes_per_second : 0);

/** The quickest answering source (the earlier one on a tie), or null. */
export function fastestProbe(results: readonly ProbeResult[]): ProbeResult | null {
  let best: ProbeResult | null = null;
  for (const result of results) if (rateOf(result) > 0 && (!best || rateOf(result) > rateOf(best))) best = result;
  return best;
}

/** Each result's bar width in per cent of the highest rate, at least 4; null draws no bar. */
export function probeBars(results: readonly ProbeResult[]): Array<number | null> {
  const top = Math.max(0, ...results.map(rateOf));
  return results.map((result) => {
    if (!result.ok || typeof result.bytes_per_second !== 'number') return null;
    if (top === 0) return 0;
    return Math.max(4, Math.round((result.bytes_per_second / top) * 100));
  });
}

/**
 * What the error line says of a game that ended as it started (the drawer has no check of
 * the files of its own, so the words name the remedy it has) ("play://ended" with a
 * start failure for this game), or null for any other end.
 */
export function startFailureText(title: string, gameId: string, payload: unknown): string | null {
  const ended = recordOf(payload) as PlayEnded | null;
  const failure = ended?.gameId === gameId ? recordOf(ended.startFailure) : null;
  if (!failure) return null;
  const how = Number.isInteger(failure.signal)
    ? `signal ${String(failure.signal)}`
    : Number.isInteger(failure.exitStatus)
      ? `exit status ${String(failure.exitStatus)}`
      : null;
  if (!how) return null;
  return `“${title}” ended as it started (${how}). Its files may be damaged: uninstall it and install it again.`;
}
