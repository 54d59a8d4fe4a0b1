import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend, type Call } from '../test/fakeBackend';
import type { SaveStatus, Settings } from '../lib/types';
import { cloudIsLater, pullNewerCloudSave, rfc3339Millis } from './beforePlay';
import { restoreCloudSave, uploadSave } from './saveActions';
import { syncUpGame } from './syncUp';

const RULE = { pathTemplate: '{install}/saves', include: '*.sav', exclude: null };
const LOCAL_AT = '2024-05-01T12:00:00.000Z';

function status(state: string, { slotId = 'slot-1', local = LOCAL_AT as string | null, cloud = '2024-05-02T08:00:00.000Z' as string | null } = {}): SaveStatus {
  return {
    remote: { ...(slotId ? { slotId } : {}), state: state as never, remote: cloud ? { capturedAt: cloud } : null },
    local: local ? { root: '/s', fileCount: 1, sizeBytes: 1, sha256: 'b'.repeat(64), capturedAt: local } : null,
  };
}

function backendWith(answer: SaveStatus) {
  return new FakeBackend({
    save_status: () => answer,
    pull_save: '/games/moss/saves',
    push_save: { version: 3 },
  }).install();
}

const moves = (backend: FakeBackend) =>
  backend.calls.filter((c) => c.name === 'pull_save' || c.name === 'push_save').map((c: Call) => [c.name, c.args]);

const PULL = ['pull_save', { gameId: 'g1', rule: RULE, slotId: 'slot-1' }];
const FORCE_PUSH = ['push_save', { gameId: 'g1', rule: RULE, force: true }];

afterEach(() => {
  delete window.__QUELLMOOR__;
});

describe('before Play', () => {
  const off = { syncSaves: true, promptOnSaveConflict: false } as Settings;
  const earlier = '2024-04-30T23:59:59.999Z';

  it.each([
    ['the cloud is ahead', status('remote-newer'), off, [PULL], false],
    ['in step', status('in-sync'), off, [], false],
    ['this machine is ahead', status('local-newer'), off, [], false],
    ['never uploaded, no slot', status('no-remote', { slotId: '', cloud: null }), off, [], false],
    ['conflict, cloud captured later', status('conflict'), off, [PULL], true],
    ['conflict, captured at the same instant', status('conflict', { cloud: '2024-05-01T14:00:00+02:00' }), off, [], false],
    ['conflict, cloud captured earlier', status('conflict', { cloud: earlier }), off, [], false],
    ['conflict, no local snapshot', status('conflict', { local: null }), off, [PULL], true],
    ['conflict, cloud time unreadable', status('conflict', { cloud: 'yesterday' }), off, [], false],
    ['conflict, cloud without a copy', status('conflict', { cloud: null }), off, [], false],
  ])('%s', async (_what, answer, settings, expected, told) => {
    const backend = backendWith(answer);
    const replaced = vi.fn();
    await pullNewerCloudSave('g1', RULE, { settings, onReplacedAutomatically: replaced });
    expect(moves(backend)).toEqual(expected);
    if (told) {
      expect(replaced).toHaveBeenCalledWith('/games/moss/saves');
    } else {
      expect(replaced).not.toHaveBeenCalled();
    }
  });

  it('does nothing at all with cloud saves off or without a save rule', async () => {
    const backend = backendWith(status('remote-newer'));
    await pullNewerCloudSave('g1', RULE, { settings: { syncSaves: false } });
    await pullNewerCloudSave('g1', null, { settings: undefined });
    expect(backend.calls).toEqual([]);
  });

  it('leaves a conflict to the member while the settings say so, also before they load', async () => {
    for (const settings of [{ syncSaves: true, promptOnSaveConflict: true }, undefined]) {
      const backend = backendWith(status('conflict'));
      const changed = vi.fn();
      const replaced = vi.fn();
      await pullNewerCloudSave('g1', RULE, { settings, onChanged: changed, onReplacedAutomatically: replaced });
      expect(backend.calls.map((c) => c.name)).toEqual(['save_status']);
      expect(changed).not.toHaveBeenCalled();
      expect(replaced).not.toHaveBeenCalled();
    }
  });

  it('tells of a restore when the cloud was ahead, without calling it a replacement', async () => {
    backendWith(status('remote-newer'));
    const changed = vi.fn();
    const replaced = vi.fn();
    await pullNewerCloudSave('g1', RULE, { settings: undefined, onChanged: changed, onReplacedAutomatically: replaced });
    expect(changed).toHaveBeenCalledTimes(1);
    expect(replaced).not.toHaveBeenCalled();
  });

  it('ends quietly when the status or the download fails', async () => {
    const backend = backendWith(status('remote-newer')).fail('save_status', 'Network error: refused');
    await expect(pullNewerCloudSave('g1', RULE, { settings: off })).resolves.toBeUndefined();
    backend.set({ save_status: () => status('remote-newer') }).fail('pull_save', 'Could not restore the save: full disk');
    await expect(pullNewerCloudSave('g1', RULE, { settings: off })).resolves.toBeUndefined();
  });
});

describe('one save operation per game at a time', () => {
  it('holds an upload of a game back until its restore has finished', async () => {
    let finishPull: (folder: string) => void = () => undefined;
    let pulled = false;
    const backend: FakeBackend = new FakeBackend({
      api_get: { save: [RULE] },
      save_status: ({ gameId }): SaveStatus => (gameId === 'g1' && !pulled ? status('remote-newer') : status('local-newer')),
      pull_save: () =>
        new Promise<string>((resolve) => {
          pulled = true;
          finishPull = resolve;
        }),
      push_save: { version: 4 },
    }).install();
    const pulling = pullNewerCloudSave('g1', RULE, { settings: undefined });
    await vi.waitFor(() => expect(backend.callsOf('pull_save')).toHaveLength(1));

    const otherGame = syncUpGame('g2');
    const sameGame = syncUpGame('g1');
    await otherGame;
    expect(backend.callsOf('push_save').map((c) => c.args?.gameId)).toEqual(['g2']);
    expect(backend.callsOf('save_status').filter((c) => c.args?.gameId === 'g1')).toHaveLength(1);

    finishPull('/games/moss/saves');
    await Promise.all([pulling, sameGame]);
    expect(backend.calls.map((c: Call) => `${c.name} ${String(c.args?.gameId ?? '')}`).filter((c: string) => c.endsWith('g1'))).toEqual([
      'save_status g1',
      'pull_save g1',
      'save_status g1',
      'push_save g1',
    ]);
  });
  it.each([
    ['Keep this machine’s', () => uploadSave('g1', RULE, true), FORCE_PUSH],
    ['Keep the cloud’s', () => restoreCloudSave('g1', RULE, 'slot-1'), PULL],
  ])('holds the drawer’s “%s” back until an upload of the game has finished', async (_answer, act, expected) => {
    let finishPush: () => void = () => undefined;
    const backend: FakeBackend = new FakeBackend({
      api_get: { save: [RULE] },
      save_status: () => status('local-newer'),
      push_save: ({ force }) => (force ? { version: 5 } : new Promise((resolve) => (finishPush = () => resolve({ version: 4 })))),
      pull_save: '/games/moss/saves',
    }).install();
    const syncing = syncUpGame('g1');
    await vi.waitFor(() => expect(backend.callsOf('push_save')).toHaveLength(1));
    const answered = act();
    // Everything already queued runs first: a move that did not wait would show here.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(moves(backend)).toEqual([['push_save', { gameId: 'g1', rule: RULE, force: false }]]);
    finishPush();
    await Promise.all([syncing, answered]);
    expect(moves(backend)).toEqual([['push_save', { gameId: 'g1', rule: RULE, force: false }], expected]);
  });
});

describe('capture times', () => {
  it.each<[string, number | null]>([
    ['2024-05-01T12:34:56.789Z', Date.UTC(2024, 4, 1, 12, 34, 56, 789)],
    ['2024-05-01t12:34:56z', Date.UTC(2024, 4, 1, 12, 34, 56)],
    ['2024-05-01 14:34:56+02:00', Date.UTC(2024, 4, 1, 12, 34, 56)],
    ['2024-05-01T12:34:56.7891Z', Date.UTC(2024, 4, 1, 12, 34, 56, 789) + 0.1],
    ['2024-02-30T00:00:00Z', null],
    ['2024-05-01', null],
    ['May 1 2024', null],
    ['2024-05-01T24:00:00Z', null],
  ])('%s', (text, millis) => {
    const read = rfc3339Millis(text);
    if (millis === null) expect(read).toBeNull();
    else expect(read).toBeCloseTo(millis, 3);
  });

  it('counts the cloud as later only when strictly after, and never when a time is unreadable', () => {
    expect(cloudIsLater('2024-05-01T12:00:00.001Z', '2024-05-01T12:00:00.000Z')).toBe(true);
    expect(cloudIsLater('2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00Z')).toBe(false);
    expect(cloudIsLater('2024-05-01T12:00:00Z', null)).toBe(true);
    expect(cloudIsLater('soon', null)).toBe(false);
    expect(cloudIsLater('2024-05-01T12:00:00Z', 'earlier')).toBe(false);
    expect(cloudIsLater(undefined, null)).toBe(false);
  });
});
