import { describe, expect, it } from 'vitest';
import type { DownloadEntry } from '../downloads/downloads';
import type { InstalledGame, ProbeResult } from '../lib/types';
import {
  copyBadge,
  fastestProbe,
  hostsSentence,
  mainAction,
  mediaCount,
  mediaItems,
  probeBars,
  saveBadge,
  startFailureText,
  type GameDetail,
} from './detail';

const installed: InstalledGame = {
  gameId: 'g',
  title: 'G',
  installPath: '/games/G',
  executable: null,
  sizeBytes: 1,
  installedAt: '2026-01-01T00:00:00Z',
  saveBaseSha256: null,
};

const dl = (status: DownloadEntry['status'], downloaded = 25, total = 100): DownloadEntry => ({
  game_id: 'g',
  title: 'G',
  status,
  total_bytes: total,
  downloaded_bytes: downloaded,
  finished_bytes: downloaded,
  bytes_per_second: 0,
  files_total: 1,
  files_completed: 0,
  current_file: null,
  destination: '/d/g.zip',
  error: null,
  sources: [],
});

type Game = Pick<GameDetail, 'isMissing' | 'availability' | 'availabilityNote'>;
const ready: Game = { isMissing: false, availability: 'ready', availabilityNote: null };
const soon: Game = { isMissing: false, availability: 'coming-soon', availabilityNote: 'Waiting for the disc.' };
const missing: Game = { ...ready, isMissing: true };

describe('the main action', () => {
  it.each([
    ['installed and running', ready, installed, true, null, { kind: 'stop' }],
    ['installed', ready, installed, false, null, { kind: 'play' }],
    ['installed with a stale download entry', ready, installed, false, dl('completed', 100), { kind: 'play' }],
    ['downloading', ready, null, false, dl('downloading'), { kind: 'install', label: 'Downloading… 25%', active: true, disabled: true }],
    ['queued behind another', ready, null, false, dl('queued', 5, 100), { kind: 'install', label: 'Queued… 5%', active: true, disabled: true }],
    ['queued without a size yet', ready, null, false, dl('queued', 0, 0), { kind: 'install', label: 'Queued…', active: true, disabled: true }],
    ['verifying', ready, null, false, dl('verifying', 100), { kind: 'install', label: 'Verifying… 100%', active: true, disabled: true }],
    ['unpacking', ready, null, false, dl('installing', 100), { kind: 'install', label: 'Installing…', active: true, disabled: true }],
    ['paused', ready, null, false, dl('paused', 1, 3), { kind: 'install', label: 'Resume (33%)', active: false, disabled: false }],
    ['paused without a size', ready, null, false, dl('paused', 0, 0), { kind: 'install', label: 'Resume', active: false, disabled: false }],
    ['failed', ready, null, false, dl('failed'), { kind: 'install', label: 'Install', active: false, disabled: false }],
    ['completed but not installed', ready, null, false, dl('completed', 100), { kind: 'install', label: 'Install', active: false, disabled: false }],
    ['not on this machine at all', ready, null, false, null, { kind: 'install', label: 'Install', active: false, disabled: false }],
    ['coming soon', soon, null, false, null, { kind: 'coming-soon', note: 'Waiting for the disc.' }],
    ['coming soon and missing', { ...soon, isMissing: true }, null, false, null, { kind: 'coming-soon', note: 'Waiting for the disc.' }],
    ['coming soon with an active download', soon, null, false, dl('downloading'), { kind: 'install', label: 'Downloading… 25%', active: true, disabled: true }],
    ['missing', missing, null, false, null, { kind: 'install', label: 'Unavailable', active: false, disabled: true }],
  ] as const)('%s', (_, game, inst, running, download, expected) => {
    expect(mainAction(game, inst, running, download)).toEqual(expected);
  });
});

describe('media items', () => {
  it('lists trailers first, numbered per kind, and drops ids that are not video ids', () => {
    const items = mediaItems({ title: 'Moss', videos: ['dQw4w9WgXcQ', 'javascript:x', 'aaaaaaaaaaa'], screenshots: ['/s/1.svg'] });
    expect(items.map((i) => [i.kind, i.label])).toEqual([
      ['youtube', 'Moss — trailer 1'],
      ['youtube', 'Moss — trailer 2'],
      ['image', 'Moss — screenshot 1'],
    ]);
    expect(mediaCount(items)).toBe('2 trailers · 1 screenshot');
    expect(mediaCount(items.slice(2))).toBe('1 screenshot');
  });
});

describe('save badge', () => {
  it.each([
    ['in-sync', 'Up to date', 'success'],
    ['local-newer', 'This machine is ahead', 'warning'],
    ['remote-newer', 'The cloud is ahead', 'warning'],
    ['conflict', 'Conflict', 'danger'],
    ['no-remote', 'Never uploaded', 'neutral'],
    ['no-local', 'Not on this machine', 'neutral'],
    ['something-new', 'Unknown', 'warning'],
    [undefined, 'Unknown', 'warning'],
  ])('%s', (state, text, tone) => {
    expect(saveBadge(state)).toEqual([text, tone]);
  });
});

describe('a game that ended as it started', () => {
  const damaged = (how: string) => `“Pingus” ended as it started (${how}). Its files may be damaged: uninstall it and install it again.`;
  it.each([
    ['an exit status', { gameId: 'g-pingus', seconds: 0, startFailure: { exitStatus: 126 } }, damaged('exit status 126')],
    ['a signal', { gameId: 'g-pingus', seconds: 0, startFailure: { signal: 11 } }, damaged('signal 11')],
    ['another game', { gameId: 'g-other', seconds: 0, startFailure: { exitStatus: 1 } }, null],
    ['an end without a failure', { gameId: 'g-pingus', seconds: 40 }, null],
    ['a failure of no known shape', { gameId: 'g-pingus', seconds: 0, startFailure: { exitStatus: 'x' } }, null],
    ['no payload', null, null],
  ])('%s', (_what, payload, text) => {
    expect(startFailureText('Pingus', 'g-pingus', payload)).toBe(text);
  });
});

describe('download hosts', () => {
  const copy = (hosts: Array<{ direct: boolean }>) => ({ gameId: 'g', libraryName: 'L', relPath: 'p', sizeBytes: 1, hosts });

  it.each([
    [[copy([])], 'None of the machines holding this game are online at the moment.', 'Offline'],
    [[copy([{ direct: false }])], 'One machine is holding this game and is online.', 'Online'],
    [
      [copy([{ direct: false }, { direct: true }])],
      '2 machines are holding this game. Downloads use whichever is quickest and fall back the moment one stops answering. At least one of them serves downloads directly.',
      'Direct',
    ],
  ])('%#: sentence and badge', (copies, sentence, badge) => {
    expect(hostsSentence(copies)).toBe(sentence);
    expect(copyBadge(copies[0]!)[0]).toBe(badge);
  });

  const probe = (label: string, ok: boolean, rate: number | null): ProbeResult => ({
    node_id: label,
    label,
    direct: false,
    ok,
    latency_ms: 10,
    bytes_per_second: rate,
    detail: null,
  });

  it('names the quickest (the earlier on a tie) and scales the bars to it, at least 4', () => {
    const results = [probe('a', true, 100), probe('b', true, 5_000), probe('c', true, 5_000), probe('d', false, 9_000), probe('e', true, 1)];
    expect(fastestProbe(results)?.label).toBe('b');
    expect(probeBars(results)).toEqual([4, 100, 100, null, 4]);
  });

  it('has no quickest and no bars when every source failed', () => {
    const results = [probe('a', false, null), probe('b', false, 0)];
    expect(fastestProbe(results)).toBeNull();
    expect(probeBars(results)).toEqual([null, null]);
  });
});
