import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import type { QueryClient } from '@tanstack/react-query';
import { ANN_SESSION, signedInBackend, type FakeBackend } from '../test/fakeBackend';
import { renderWithProviders } from '../test/render';
import { useSession } from '../session/SessionProvider';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { clearDiagnosticsForTests, readDiagnostics } from '../lib/diagnostics';
import { forgetRunsForTests } from '../lib/runs';
import type { RunMember, RunningGame, SaveStatus, Settings } from '../lib/types';
import { EXIT_UPLOAD_DELAY_MS, forgetCatchUp } from './automation';
import { shouldUpload } from './syncUp';
import { useSaveAutomation } from './useSaveAutomation';

const RULE = { pathTemplate: '{documents}/Moss/Saves', include: null, exclude: '*.tmp' };
const SNAPSHOT = { root: '/s', fileCount: 1, sizeBytes: 3, sha256: 'a'.repeat(64), capturedAt: '2024-05-01T12:00:00.000Z' };
const status = (state: string, local = true): SaveStatus => ({
  remote: { slotId: 'slot-1', state: state as never, remote: null },
  local: local ? SNAPSHOT : null,
});

const SETTINGS = {
  syncSaves: true,
  autoSyncOnExit: true,
  autoSyncIntervalMinutes: 0,
  autoSyncOnStart: false,
  promptOnSaveConflict: true,
} as Settings;

function Harness() {
  useSaveAutomation();
  const { signOut, setSession } = useSession();
  return (
    <div>
      <button onClick={() => void signOut()}>out</button>
      <button onClick={() => setSession(ANN_SESSION)}>in</button>
    </div>
  );
}

// Lets the back end's answers arrive and the page render what they change:
// each act renders once at its end, and the effects of that render may ask
// the back end again, so a few rounds are needed.
const realSetTimeout = globalThis.setTimeout;
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
      await new Promise((resolve) => realSetTimeout(resolve, 0));
    });
  }
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

interface Setup {
  backend: FakeBackend;
  client: QueryClient;
}

async function start(settings: Partial<Settings> = {}, extra: Record<string, unknown> = {}): Promise<Setup> {
  const backend = signedInBackend(
    {
      get_settings: { ...SETTINGS, ...settings },
      save_status: () => status('local-newer'),
      push_save: { slotId: 'slot-1', version: 2 },
      sign_out: null,
      ...extra,
    },
    { '/games/g1/rules': { save: [RULE] }, '/games/g2/rules': { save: [RULE] }, '/games/g3/rules': { save: [] } },
  );
  const { client } = renderWithProviders(<Harness />);
  await settle();
  return { backend, client };
}

const pushes = (backend: FakeBackend) => backend.callsOf('push_save').map((c) => c.args?.gameId);

const ANN: RunMember = { userId: ANN_SESSION.userId, username: ANN_SESSION.username };
const BOB: RunMember = { userId: 'u2', username: 'bob' };
const run = (gameId: string, startedBy = ANN, sessionId = `s-${gameId}`): RunningGame => ({
  gameId,
  title: gameId,
  sessionId,
  startedAt: '2024-05-01T12:00:00.000Z',
  seconds: 0,
  startedBy,
});

/** A game started from this page, as `startedBy` (the launch's answer names who). */
async function launched(backend: FakeBackend, gameId: string, startedBy = ANN, sessionId?: string): Promise<void> {
  backend.set({ launch_game: () => run(gameId, startedBy, sessionId) });
  await act(async () => void (await commands.launch(gameId)));
}

const dropLines = () => readDiagnostics().filter((line) => line.includes('quellmoor: the save of'));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
  forgetCatchUp();
  forgetRunsForTests();
  clearDiagnosticsForTests();
});

describe('deciding to upload', () => {
  it.each([
    ['local-newer', true, true],
    ['no-remote', true, true],
    ['no-remote', false, false],
    ['in-sync', true, false],
    ['no-local', false, false],
    ['remote-newer', true, false],
    ['conflict', true, false],
  ])('%s with a local save: %s uploads: %s', (state, local, upload) => {
    expect(shouldUpload(status(state, local))).toBe(upload);
  });
});

describe('upload after a game ends', () => {
  it('waits 3 s, then uploads the game that ended with its first save rule', async () => {
    const { backend } = await start();
    await launched(backend, 'g1');
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS - 1);
    expect(backend.callsOf('save_status')).toHaveLength(0);
    await advance(1);
    await settle();
    expect(backend.callsOf('save_status').map((c) => c.args)).toEqual([{ gameId: 'g1', rule: RULE }]);
    expect(backend.callsOf('push_save').map((c) => c.args)).toEqual([{ gameId: 'g1', rule: RULE, force: false }]);
  });

  it('refreshes the save status of the game it uploaded, and only after an upload', async () => {
    const { backend, client } = await start({}, { save_status: (args: Record<string, unknown>) => status(args.gameId === 'g1' ? 'no-remote' : 'in-sync') });
    // The drawer's cloud-save section read these before the games ended.
    client.setQueryData(keys.saves('g1'), status('no-remote'));
    client.setQueryData(keys.saves('g2'), status('in-sync'));
    await launched(backend, 'g1');
    await launched(backend, 'g2');
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    act(() => backend.emit('play://ended', { gameId: 'g2', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(pushes(backend)).toEqual(['g1']);
    expect(client.getQueryState(keys.saves('g1'))?.isInvalidated).toBe(true);
    expect(client.getQueryState(keys.saves('g2'))?.isInvalidated).toBe(false);
  });

  it.each([
    ['cloud saves off', { syncSaves: false }],
    ['upload on exit off', { autoSyncOnExit: false }],
  ])('uploads nothing with %s', async (_what, settings) => {
    const { backend } = await start(settings);
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(backend.callsOf('save_status')).toHaveLength(0);
  });

  it('skips a game without a save rule and a status that is not ahead', async () => {
    const { backend } = await start({}, { save_status: () => status('in-sync') });
    await launched(backend, 'g3');
    await launched(backend, 'g1');
    act(() => backend.emit('play://ended', { gameId: 'g3', seconds: 60 }));
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(backend.callsOf('save_status').map((c) => c.args?.gameId)).toEqual(['g1']);
    expect(pushes(backend)).toEqual([]);
  });

  it('forgets a wait that has begun when the member signs out', async () => {
    const { backend } = await start();
    await launched(backend, 'g1');
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    await advance(1_000);
    fireEvent.click(screen.getByText('out'));
    await settle();
    fireEvent.click(screen.getByText('in'));
    await settle();
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(backend.callsOf('save_status')).toHaveLength(0);
  });

  it('sends no upload once the member has signed out during the check', async () => {
    let answer: (value: SaveStatus) => void = () => undefined;
    const { backend } = await start({}, { save_status: () => new Promise<SaveStatus>((resolve) => (answer = resolve)) });
    await launched(backend, 'g1');
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(backend.callsOf('save_status')).toHaveLength(1);
    fireEvent.click(screen.getByText('out'));
    await settle();
    answer(status('local-newer'));
    await settle();
    expect(pushes(backend)).toEqual([]);
  });

  it('uploads nothing for a run another member started, or one this page never saw start', async () => {
    const { backend } = await start();
    await launched(backend, 'g1', BOB);
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    act(() => backend.emit('play://ended', { gameId: 'g2', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(backend.callsOf('save_status')).toHaveLength(0);
    expect(dropLines()).toEqual([
      expect.stringContaining('quellmoor: the save of g1 was not uploaded: another member started that run'),
      expect.stringContaining('quellmoor: the save of g2 was not uploaded: this window did not see that run start'),
    ]);
  });

  it('takes an end for the run it belongs to, not for a later run of the same game', async () => {
    // The end of an earlier run arrives after the next launch of the game has answered.
    const later = run('g1', ANN, 's-later');
    const { backend } = await start({}, { running_game: () => later });
    await launched(backend, 'g1', ANN, 's-later');
    act(() => backend.emit('play://ended', { gameId: 'g1', seconds: 60 }));
    await advance(EXIT_UPLOAD_DELAY_MS);
    await settle();
    expect(backend.callsOf('save_status')).toHaveLength(0);
  });
});

describe('upload while a game runs', () => {
  it('asks which game runs at every interval and uploads that one', async () => {
    let running: unknown = null;
    const { backend } = await start(
      { autoSyncIntervalMinutes: 15, autoSyncOnExit: false },
      { running_game: () => running },
    );
    await advance(15 * 60_000);
    await settle();
    expect(backend.callsOf('running_game')).toHaveLength(1);
    expect(backend.callsOf('api_get').filter((c) => String(c.args?.path).includes('rules'))).toHaveLength(0);

    running = run('g2');
    await advance(15 * 60_000);
    await settle();
    expect(pushes(backend)).toEqual(['g2']);
  });

  it('leaves alone a game that another member started', async () => {
    const { backend } = await start(
      { autoSyncIntervalMinutes: 15, autoSyncOnExit: false },
      { running_game: () => run('g2', BOB) },
    );
    await advance(15 * 60_000);
    await settle();
    expect(backend.callsOf('running_game')).toHaveLength(1);
    expect(backend.callsOf('save_status')).toHaveLength(0);
    expect(dropLines()).toEqual([
      expect.stringContaining('quellmoor: the save of g2 was not uploaded: another member started that run'),
    ]);
  });

  it('runs no timer while cloud saves are off, and starts one when they are turned on', async () => {
    const { backend, client } = await start({ autoSyncIntervalMinutes: 5, syncSaves: false });
    await advance(10 * 60_000);
    expect(backend.callsOf('running_game')).toHaveLength(0);
    act(() => client.setQueryData(['settings'], { ...SETTINGS, autoSyncIntervalMinutes: 5 }));
    await advance(5 * 60_000);
    await settle();
    expect(backend.callsOf('running_game')).toHaveLength(1);
  });
});

describe('catch-up once per run', () => {
  const INSTALLED = ['g1', 'g3', 'g2'].map((gameId) => ({ gameId, title: gameId, installPath: `/games/${gameId}` }));

  it('goes through the installed games one after the other, once per run', async () => {
    const finish: Array<() => void> = [];
    const { backend } = await start(
      { autoSyncOnStart: true },
      {
        list_installed: INSTALLED,
        push_save: () => new Promise((resolve) => finish.push(() => resolve({ version: 1 }))),
      },
    );
    expect(backend.callsOf('save_status').map((c) => c.args?.gameId)).toEqual(['g1']);
    finish.shift()?.();
    await settle();
    // g3 has no save rule and is skipped.
    expect(backend.callsOf('save_status').map((c) => c.args?.gameId)).toEqual(['g1', 'g2']);
    finish.shift()?.();
    await settle();
    expect(pushes(backend)).toEqual(['g1', 'g2']);

    fireEvent.click(screen.getByText('out'));
    await settle();
    fireEvent.click(screen.getByText('in'));
    await settle();
    expect(backend.callsOf('list_installed')).toHaveLength(1);
  });

  it('starts when the setting is turned on later in the run, and stops at sign-out', async () => {
    const answers: Array<() => void> = [];
    const { backend, client } = await start(
      {},
      {
        list_installed: INSTALLED,
        save_status: () => new Promise((resolve) => answers.push(() => resolve(status('local-newer')))),
      },
    );
    expect(backend.callsOf('list_installed')).toHaveLength(0);
    act(() => client.setQueryData(['settings'], { ...SETTINGS, autoSyncOnStart: true }));
    await settle();
    expect(backend.callsOf('list_installed')).toHaveLength(1);
    expect(backend.callsOf('save_status').map((c) => c.args?.gameId)).toEqual(['g1']);

    fireEvent.click(screen.getByText('out'));
    await settle();
    answers.shift()?.();
    await settle();
    expect(pushes(backend)).toEqual([]);
    expect(backend.callsOf('save_status')).toHaveLength(1);
  });
});
