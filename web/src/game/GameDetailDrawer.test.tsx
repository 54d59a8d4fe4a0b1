import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeBackend, type Handlers } from '../test/fakeBackend';
import { deferred } from '../test/deferred';
import { dropFocusFromDisabled } from '../test/focus';
import { renderWithClient, untilInvalidated } from '../test/render';
import { keys } from '../lib/keys';
import type { InstalledGame, SaveStatus } from '../lib/types';
import type { DownloadEntry } from '../downloads/downloads';
import type { Achievement, GameDetail } from './detail';
import { CLOSING_NOTICE, GameDetailDrawer, STARTED_NOTICE } from './GameDetailDrawer';
import { FILES_KEPT_NOTICE, UNINSTALLED_NOTICE } from './useUninstallGame';

interface DrawerProps {
  installed: InstalledGame | null;
  isRunning: boolean;
  download: DownloadEntry | null;
}

const moss: GameDetail = {
  id: 'g-moss',
  title: 'Moss Gardens',
  sizeBytes: 100 * 1024 * 1024,
  releaseDate: '2014-05-05',
  genres: ['Casual', 'Puzzle'],
  summary: 'Grow gardens of moss in jars.',
  storyline: 'Grow gardens of moss in jars.',
  art: { cover: '/media/covers/g-moss.svg', hero: null, logo: null },
  isMissing: false,
  inLibrary: true,
  playSeconds: 5400,
  lastPlayedAt: null,
  achievementCount: 9,
  unlockedCount: 2,
  hasSaveRule: true,
  availability: 'ready',
  availabilityNote: null,
  developers: ['Quiet Room', 'Other'],
  screenshots: ['/media/screenshots/g-moss-1.svg', '/media/screenshots/g-moss-2.svg'],
  videos: ['dQw4w9WgXcQ'],
  copies: [
    { gameId: 'g-moss', libraryName: 'Main shelf', relPath: 'Casual/Moss Gardens.zip', sizeBytes: 1024, hosts: [{ direct: true }, { direct: false }] },
  ],
};

const installed: InstalledGame = {
  gameId: 'g-moss',
  title: 'Moss Gardens',
  installPath: '/home/demo/Games/Moss Gardens',
  executable: 'moss.exe',
  sizeBytes: 3 * 1024 * 1024,
  installedAt: '2026-01-01T00:00:00Z',
  saveBaseSha256: null,
};

const achievements: Achievement[] = Array.from({ length: 9 }, (_, i) => ({
  id: `a${i}`,
  name: `Jar ${i + 1}`,
  description: i === 0 ? 'The first jar.' : null,
  iconUrl: null,
  unlockedAt: i < 2 ? '2026-01-01T00:00:00Z' : null,
  globalPercent: i === 8 ? 12.5 : null,
}));

const rules = { save: [{ pathTemplate: '{installDir}/saves', include: '*.sav', exclude: null, extra: 1 }], launch: [{ executable: 'moss.exe', args: '--windowed', workingDir: null }] };

function backend(extra: Handlers = {}, game: GameDetail = moss) {
  const answers: Record<string, unknown> = {
    [`/games/${game.id}`]: game,
    [`/games/${game.id}/achievements`]: achievements,
    [`/games/${game.id}/rules`]: rules,
  };
  return new FakeBackend({
    api_get: ({ path }) => {
      if (!(String(path) in answers)) throw 'Not found';
      return answers[String(path)];
    },
    get_settings: { useLogoTitles: true, syncSaves: true },
    image_url: ({ path }) => `https://archive.test${String(path)}`,
    ...extra,
  }).install();
}

function open(props: { installed?: InstalledGame | null; isRunning?: boolean; download?: DownloadEntry | null } = {}, game = moss) {
  const onClose = vi.fn();
  const view = renderWithClient(
    <GameDetailDrawer
      gameId={game.id}
      installed={props.installed ?? null}
      isRunning={props.isRunning ?? false}
      download={props.download ?? null}
      onClose={onClose}
    />,
  );
  return { ...view, onClose };
}

const section = (name: string) => screen.findByRole('region', { name });

describe('game detail drawer', () => {
  it('waits at "Loading game…" while the game cannot be read, and closes from the backdrop only', async () => {
    backend({ api_get: () => Promise.reject('offline') });
    const { onClose, container } = open();
    expect(screen.getByRole('status').textContent).toBe('Loading game…');
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.drawer-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows why an installed game cannot be read, with its own facts and Play', async () => {
    const fake = backend({
      api_get: () => Promise.reject('Network error: could not connect to the server'),
      launch_game: { gameId: 'g-moss' },
    });
    open({ installed });
    expect(await screen.findByRole('heading', { name: 'Moss Gardens' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Network error: could not connect to the server');
    expect(screen.getByText('/home/demo/Games/Moss Gardens')).toBeTruthy();
    expect(screen.getByText('On disk').nextElementSibling!.textContent).toBe('3.0 MB');
    // Nothing the server would have said is made up in its place.
    expect(screen.queryByText('Playtime')).toBeNull();
    expect(screen.queryByText('Loading game…')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
  });

  it('shows the facts of a game that is not installed and installs it through the dialog', async () => {
    const fake = backend({
      list_storage_locations: [{ path: '/home/demo/Games', is_default: true, available_bytes: 50 * 1024 ** 3, total_bytes: 100 * 1024 ** 3 }],
      start_download: null,
    });
    open();
    expect(await screen.findByRole('heading', { name: 'Moss Gardens' })).toBeTruthy();
    expect(screen.getByText(/^Quiet Room · .+ · 100\.0 MB$/)).toBeTruthy();
    expect(screen.getAllByText('Grow gardens of moss in jars.')).toHaveLength(1);
    expect(screen.getByText('1.5 hours')).toBeTruthy();
    expect(screen.getByText('Never')).toBeTruthy();
    expect(screen.getByText('Achievements', { selector: '.stat span' }).nextElementSibling!.textContent).toBe('2 of 9');
    expect(screen.queryByText('On disk')).toBeNull();
    expect(screen.queryByRole('region', { name: 'Cloud saves' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    const dialog = await screen.findByRole('dialog', { name: 'Install Moss Gardens' });
    fireEvent.click(await within(dialog).findByText('/home/demo/Games'));
    expect(await screen.findByText(STARTED_NOTICE)).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Install Moss Gardens' })).toBeNull();
    expect(fake.callsOf('start_download')[0]!.args).toEqual({ gameId: 'g-moss', destination: '/home/demo/Games' });
  });

  it('plays with the launch rule, shows a failure in the error line, and clears it on success', async () => {
    let answer: () => unknown = () => {
      throw 'This is not available yet.';
    };
    const inSync = { local: null, remote: { state: 'in-sync', slotId: 's', remote: null } };
    const fake = backend({ launch_game: () => answer(), save_status: () => inSync });
    const { client } = open({ installed });
    await screen.findByRole('heading', { name: 'Moss Gardens' });
    await waitFor(() => expect(client.getQueryData(keys.rules('g-moss'))).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    expect((await screen.findByRole('alert')).textContent).toBe('This is not available yet.');
    expect(fake.callsOf('launch_game')[0]!.args).toEqual({ gameId: 'g-moss', executableOverride: 'moss.exe', args: '--windowed' });
    // The cloud save is looked at before the game starts.
    const order = fake.calls.map((c) => c.name).filter((n) => n === 'save_status' || n === 'launch_game');
    expect(order.indexOf('save_status')).toBeLessThan(order.indexOf('launch_game'));

    answer = () => ({ gameId: 'g-moss' });
    client.setQueryData(keys.running, null);
    const refreshed = untilInvalidated(client, keys.running);
    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    await refreshed;
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('says in the error line that the game ended as it started, and only of that game', async () => {
    const fake = backend();
    open({ installed });
    await screen.findByRole('heading', { name: 'Moss Gardens' });
    act(() => fake.emit('play://ended', { gameId: 'g-other', seconds: 0, startFailure: { exitStatus: 1 } }));
    act(() => fake.emit('play://ended', { gameId: 'g-moss', seconds: 12 }));
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => fake.emit('play://ended', { gameId: 'g-moss', seconds: 0, startFailure: { exitStatus: 126 } }));
    expect(screen.getByRole('alert').textContent).toBe(
      '“Moss Gardens” ended as it started (exit status 126). Its files may be damaged: uninstall it and install it again.',
    );
  });

  it('waits for the rules before Play checks the saves and launches', async () => {
    const rulesAnswer = deferred<unknown>();
    const inSync = { local: null, remote: { state: 'in-sync', slotId: 's', remote: null } };
    const fake = backend({ launch_game: { gameId: 'g-moss' }, save_status: () => inSync });
    const answers = fake.handlers.get('api_get')!;
    fake.set({ api_get: (args) => (args.path === '/games/g-moss/rules' ? rulesAnswer.promise : answers(args)) });
    open({ installed });
    fireEvent.click(await screen.findByRole('button', { name: 'Play' }));
    expect(await screen.findByRole('button', { name: 'Starting…' })).toBeTruthy();
    expect(fake.callsOf('launch_game')).toHaveLength(0);
    rulesAnswer.resolve(rules);
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(fake.callsOf('save_status')[0]!.args).toEqual({ gameId: 'g-moss', rule: { pathTemplate: '{installDir}/saves', include: '*.sav', exclude: null } });
    expect(fake.callsOf('launch_game')[0]!.args).toEqual({ gameId: 'g-moss', executableOverride: 'moss.exe', args: '--windowed' });
  });

  it('plays without save check or launch rule when the rules cannot be read', async () => {
    const fake = backend({ launch_game: { gameId: 'g-moss' }, save_status: null });
    const answers = fake.handlers.get('api_get')!;
    fake.set({ api_get: (args) => (args.path === '/games/g-moss/rules' ? Promise.reject('Not found') : answers(args)) });
    open({ installed });
    fireEvent.click(await screen.findByRole('button', { name: 'Play' }));
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(fake.callsOf('launch_game')[0]!.args).toEqual({ gameId: 'g-moss' });
    expect(fake.callsOf('save_status')).toHaveLength(0);
  });

  it('for a running game offers Stop and keeps Uninstall disabled', async () => {
    const fake = backend({ stop_game: true, save_status: () => new Promise(() => undefined) });
    open({ installed, isRunning: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    expect((screen.getByRole('button', { name: 'Uninstall' }) as HTMLButtonElement).disabled).toBe(true);
    expect(await screen.findByText('Closing the game…')).toBeTruthy();
    expect(fake.callsOf('stop_game')[0]!.args).toEqual({ gameId: 'g-moss' });
  });

  it('keeps Stop at "Closing…" until the game has ended, and offers Stop again after a failed stop or for the next run', async () => {
    let running: { gameId: string; title: string; sessionId: string; startedAt: string; seconds: number } | null = {
      gameId: 'g-moss', title: 'Moss Gardens', sessionId: 's1', startedAt: '2026-01-01T00:00:00Z', seconds: 5,
    };
    let stopAnswer: () => unknown = () => true;
    backend({ running_game: () => running, stop_game: () => stopAnswer(), save_status: () => new Promise(() => undefined) });
    const drawer = (isRunning: boolean) => (
      <GameDetailDrawer gameId="g-moss" installed={installed} isRunning={isRunning} download={null} onClose={() => {}} />
    );
    const { client, rerender } = renderWithClient(drawer(true));
    await client.fetchQuery({ queryKey: keys.running, queryFn: () => running });
    fireEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    // The stop has answered; the game takes its time to close.
    await screen.findByText(CLOSING_NOTICE);
    await waitFor(() => expect(client.getQueryState(keys.running)?.fetchStatus).toBe('idle'));
    const closing = screen.getByRole('button', { name: 'Closing…' });
    expect((closing as HTMLButtonElement).disabled).toBe(true);

    // It has ended: Play. The next run offers Stop again.
    running = null;
    await client.refetchQueries({ queryKey: keys.running });
    rerender(drawer(false));
    await screen.findByRole('button', { name: 'Play' });
    running = { ...running!, gameId: 'g-moss', title: 'Moss Gardens', sessionId: 's2', startedAt: '2026-01-01T01:00:00Z', seconds: 0 };
    await client.refetchQueries({ queryKey: keys.running });
    rerender(drawer(true));
    const again = await screen.findByRole('button', { name: 'Stop' });
    expect((again as HTMLButtonElement).disabled).toBe(false);

    // A stop that fails offers Stop again at once, and says why.
    stopAnswer = () => {
      throw 'No game is running';
    };
    fireEvent.click(again);
    expect((await screen.findByRole('alert')).textContent).toBe('No game is running');
    expect((screen.getByRole('button', { name: 'Stop' }) as HTMLButtonElement).disabled).toBe(false);
  });

  const downloadOf = (status: DownloadEntry['status']): DownloadEntry => ({
    game_id: 'g-moss', title: 'Moss Gardens', status, total_bytes: 100, downloaded_bytes: 50, finished_bytes: 50, bytes_per_second: 0,
    files_total: 1, files_completed: 0, current_file: null, destination: '/d', error: null, sources: [],
  });

  describe('keeps the keyboard on the main action as it changes', () => {
    let stopDropping = () => undefined as void;
    beforeEach(() => {
      stopDropping = dropFocusFromDisabled();
    });
    afterEach(() => stopDropping());

    const mainButton = () => document.querySelector<HTMLElement>('.detail-actions > .btn-lg')!;

    it('after the install location is chosen and the download shows', async () => {
      backend({
        list_storage_locations: [{ path: '/home/demo/Games', is_default: true, available_bytes: 50 * 1024 ** 3, total_bytes: 100 * 1024 ** 3 }],
        start_download: null,
      });
      let props: DrawerProps = { installed: null, isRunning: false, download: null };
      const drawer = () => <GameDetailDrawer gameId="g-moss" {...props} onClose={() => {}} />;
      const { rerender } = renderWithClient(drawer());
      const install = await screen.findByRole('button', { name: 'Install' });
      install.focus();
      fireEvent.click(install);
      fireEvent.click(await within(await screen.findByRole('dialog', { name: 'Install Moss Gardens' })).findByText('/home/demo/Games'));
      await screen.findByText(STARTED_NOTICE);
      props = { ...props, download: downloadOf('queued') };
      rerender(drawer());
      await act(async () => undefined);
      await waitFor(() => expect(mainButton().textContent).toBe('Queued… 50%'));
      await waitFor(() => expect(document.activeElement).toBe(mainButton()));
      // It still starts nothing while the download runs.
      fireEvent.click(mainButton());
      expect(screen.queryByRole('dialog', { name: 'Install Moss Gardens' })).toBeNull();
    });

    it('after Stop, once the game has ended', async () => {
      const stopped = deferred<boolean>();
      backend({ stop_game: () => stopped.promise, save_status: () => new Promise(() => undefined) });
      let props: DrawerProps = { installed, isRunning: true, download: null };
      const drawer = () => <GameDetailDrawer gameId="g-moss" {...props} onClose={() => {}} />;
      const { rerender } = renderWithClient(drawer());
      const stop = await screen.findByRole('button', { name: 'Stop' });
      stop.focus();
      fireEvent.click(stop);
      await screen.findByRole('button', { name: 'Closing…' });
      stopped.resolve(true);
      await screen.findByText(CLOSING_NOTICE);
      props = { ...props, isRunning: false };
      rerender(drawer());
      const play = await screen.findByRole('button', { name: 'Play' });
      await waitFor(() => expect(document.activeElement).toBe(play));
    });
  });

  // Each notice speaks of a state; once the state has moved on, the notice goes.
  it.each([
    [
      'the download started, once the game is installed',
      { installed: null, isRunning: false, download: downloadOf('canceled') },
      async () => {
        fireEvent.click(await screen.findByRole('button', { name: 'Install' }));
        fireEvent.click(await within(await screen.findByRole('dialog', { name: 'Install Moss Gardens' })).findByText('/home/demo/Games'));
      },
      STARTED_NOTICE,
      // The old entry still shows until the new run reports; then it runs, ends and unpacks.
      [{ download: downloadOf('canceled') }, { download: downloadOf('downloading') }, { download: downloadOf('installing') }],
      { installed, download: downloadOf('completed') },
    ],
    [
      'the download started, once it has stopped without an install',
      { installed: null, isRunning: false, download: null },
      async () => {
        fireEvent.click(await screen.findByRole('button', { name: 'Install' }));
        fireEvent.click(await within(await screen.findByRole('dialog', { name: 'Install Moss Gardens' })).findByText('/home/demo/Games'));
      },
      STARTED_NOTICE,
      [{ download: downloadOf('queued') }, { download: downloadOf('downloading') }],
      { download: downloadOf('failed') },
    ],
    [
      'the game closing, once it has stopped',
      { installed, isRunning: true, download: null },
      async () => fireEvent.click(await screen.findByRole('button', { name: 'Stop' })),
      CLOSING_NOTICE,
      [],
      { isRunning: false },
    ],
  ] as const)('drops the notice of %s', async (_case, first, act, text, meanwhile, after) => {
    backend({
      list_storage_locations: [{ path: '/home/demo/Games', is_default: true, available_bytes: 50 * 1024 ** 3, total_bytes: 100 * 1024 ** 3 }],
      start_download: null,
      stop_game: true,
      save_status: () => new Promise(() => undefined),
    });
    let props: DrawerProps = { ...first };
    const drawer = () => <GameDetailDrawer gameId="g-moss" {...props} onClose={() => {}} />;
    const { rerender } = renderWithClient(drawer());
    await act();
    expect(await screen.findByText(text)).toBeTruthy();
    for (const change of meanwhile) {
      props = { ...props, ...change };
      rerender(drawer());
      expect(screen.getByText(text)).toBeTruthy();
    }
    props = { ...props, ...after };
    rerender(drawer());
    expect(screen.queryByText(text)).toBeNull();
  });

  it('asks before it uninstalls, then says the cloud saves stay', async () => {
    const fake = backend({ uninstall_game: null, save_status: () => new Promise(() => undefined) });
    const { client } = open({ installed });
    await screen.findByRole('heading', { name: 'Moss Gardens' });
    fireEvent.click(await screen.findByRole('button', { name: 'Uninstall' }));
    let question = screen.getByRole('dialog', { name: 'Uninstall Moss Gardens?' });
    // The game menu asks the same.
    expect(question.textContent).toContain('Delete every file of "Moss Gardens" from /home/demo/Games/Moss Gardens?Cloud saves are kept.');
    fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog', { name: 'Uninstall Moss Gardens?' })).toBeNull();
    expect(fake.callsOf('uninstall_game')).toHaveLength(0);

    const refreshed = Promise.all([keys.game('g-moss'), keys.installed, keys.home].map((k) => untilInvalidated(client, k)));
    client.setQueryData(keys.installed, []);
    client.setQueryData(keys.home, {});
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall' }));
    question = screen.getByRole('dialog', { name: 'Uninstall Moss Gardens?' });
    fireEvent.click(within(question).getByRole('button', { name: 'Uninstall' }));
    expect(await screen.findByText(UNINSTALLED_NOTICE)).toBeTruthy();
    await refreshed;
    expect(fake.callsOf('uninstall_game').map((c) => c.args)).toEqual([{ gameId: 'g-moss' }]);
    expect(screen.queryByRole('dialog', { name: 'Uninstall Moss Gardens?' })).toBeNull();
  });

  it('says so when the files were kept for another game', async () => {
    backend({ uninstall_game: { filesKept: true }, save_status: () => new Promise(() => undefined) });
    open({ installed });
    fireEvent.click(await screen.findByRole('button', { name: 'Uninstall' }));
    const question = screen.getByRole('dialog', { name: 'Uninstall Moss Gardens?' });
    fireEvent.click(within(question).getByRole('button', { name: 'Uninstall' }));
    expect(await screen.findByText(FILES_KEPT_NOTICE)).toBeTruthy();
    expect(screen.queryByText(UNINSTALLED_NOTICE)).toBeNull();
  });

  it('shows the cloud-save status and resolves a conflict either way', async () => {
    const status: SaveStatus = {
      local: { root: '/s', fileCount: 3, sizeBytes: 2048, sha256: 'x', capturedAt: '2026-01-01T00:00:00Z' },
      remote: { state: 'conflict', slotId: 'slot-1', remote: { capturedAt: '2026-01-02T00:00:00Z', deviceName: null, sizeBytes: 4096 } as never },
    };
    const fake = backend({ save_status: () => status, push_save: {}, pull_save: '/s' });
    const { client } = open({ installed });
    const saves = await section('Cloud saves');
    expect(await within(saves).findByText('Conflict')).toBeTruthy();
    expect(within(saves).getByText(/^3 files · 2\.0 KB · captured /)).toBeTruthy();
    expect(within(saves).getByText(/^Cloud copy from another device, .+ · 4\.0 KB packed$/)).toBeTruthy();
    expect(saves.querySelector('.conflict-note em')?.textContent).toBe('and');
    expect(fake.callsOf('save_status')[0]!.args).toEqual({
      gameId: 'g-moss',
      rule: { pathTemplate: '{installDir}/saves', include: '*.sav', exclude: null },
    });

    const refreshed = untilInvalidated(client, keys.saves('g-moss'));
    fireEvent.click(within(saves).getByRole('button', { name: 'Keep this machine’s' }));
    await refreshed;
    expect(fake.callsOf('push_save')[0]!.args).toMatchObject({ gameId: 'g-moss', force: true });
    fireEvent.click(within(saves).getByRole('button', { name: 'Keep the cloud’s' }));
    await waitFor(() => expect(fake.callsOf('pull_save')).toHaveLength(1));
    expect(fake.callsOf('pull_save')[0]!.args).toMatchObject({ gameId: 'g-moss', slotId: 'slot-1' });
    expect(fake.callsOf('pull_save')[0]!.args).not.toHaveProperty('versionId');
  });

  it('gives one save one size: a cloud copy that is this machine’s save shows none of its own', async () => {
    const status: SaveStatus = {
      local: { root: '/s', fileCount: 3, sizeBytes: 2048, sha256: 'x', capturedAt: '2026-01-01T00:00:00Z' },
      remote: { state: 'in-sync', slotId: 'slot-1', remote: { capturedAt: '2026-01-01T00:00:00Z', deviceName: 'Den', sizeBytes: 1300 } as never },
    };
    backend({ save_status: () => status });
    open({ installed });
    const saves = await section('Cloud saves');
    expect(await within(saves).findByText('Up to date')).toBeTruthy();
    expect(within(saves).getByText(/^3 files · 2\.0 KB · captured /)).toBeTruthy();
    expect(within(saves).getByText(/^Cloud copy from Den, [^·]+$/)).toBeTruthy();
  });

  it('brings no cloud copy down while the game runs', async () => {
    const conflict: SaveStatus = {
      local: { root: '/s', fileCount: 3, sizeBytes: 2048, sha256: 'x', capturedAt: '2026-01-01T00:00:00Z' },
      remote: { state: 'conflict', slotId: 'slot-1', remote: { capturedAt: '2026-01-02T00:00:00Z', deviceName: 'Den', sizeBytes: 4096 } as never },
    };
    const newer: SaveStatus = { ...conflict, remote: { ...conflict.remote, state: 'remote-newer' } };
    for (const [status, label] of [[conflict, 'Keep the cloud’s'], [newer, 'Download']] as const) {
      const fake = backend({ save_status: () => status, pull_save: '/s', stop_game: true });
      const view = open({ installed, isRunning: true });
      const saves = await section('Cloud saves');
      const pull = (await within(saves).findByRole('button', { name: label })) as HTMLButtonElement;
      expect(pull.disabled).toBe(true);
      expect(pull.title).toBe('Close the game before restoring its save.');
      fireEvent.click(pull);
      expect(fake.callsOf('pull_save')).toHaveLength(0);
      expect((within(saves).getAllByRole('button')[0] as HTMLButtonElement).disabled).toBe(false);
      view.unmount();
    }
  });

  it.each([
    ['a failing status', () => Promise.reject('offline'), 'Unknown'],
    ['a slot without a cloud copy', { local: null, remote: { state: 'no-remote', slotId: 's', remote: null } }, 'Never uploaded'],
  ])('with %s offers neither upload nor download', async (_, answer, badge) => {
    backend({ save_status: typeof answer === 'function' ? answer : () => answer });
    open({ installed });
    const saves = await section('Cloud saves');
    expect(await within(saves).findByText(badge)).toBeTruthy();
    expect(within(saves).getByText('Nothing saved on this machine yet')).toBeTruthy();
    expect((within(saves).getByRole('button', { name: 'Upload' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(saves).getByRole('button', { name: 'Download' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('counts a save of one file as one file', async () => {
    const one: SaveStatus = {
      local: { root: '/s', fileCount: 1, sizeBytes: 2048, sha256: 'x', capturedAt: '2026-01-01T00:00:00Z' },
      remote: { state: 'local-newer', slotId: 'slot-1', remote: null },
    };
    backend({ save_status: () => one });
    open({ installed });
    expect(await within(await section('Cloud saves')).findByText(/^1 file · 2\.0 KB · captured /)).toBeTruthy();
  });

  it('says when an installed game has no save location', async () => {
    backend({
      api_get: ({ path }) => (String(path).endsWith('/rules') ? { save: [], launch: [] } : String(path).endsWith('/achievements') ? [] : moss),
    });
    open({ installed });
    const saves = await section('Cloud saves');
    expect(saves.textContent).toContain('No save location has been configured for this game yet.');
    expect(screen.getByText('/home/demo/Games/Moss Gardens')).toBeTruthy();
    expect(screen.getByText('3.0 MB')).toBeTruthy();
  });

  it('lists eight achievements of nine until "Show all 9"', async () => {
    backend();
    open();
    const list = await section('Achievements');
    expect(within(list).getByText('2 of 9')).toBeTruthy();
    expect(within(list).getAllByRole('listitem')).toHaveLength(8);
    expect(within(list).getAllByRole('listitem')[2]!.className).toBe('achievement locked');
    // Locked says so in words too, not by the dimmed look alone; an unlocked one does not.
    expect(within(list).getAllByRole('listitem').map((row) => within(row).queryByText('Locked') !== null).slice(0, 3)).toEqual([false, false, true]);
    expect(within(list).getByRole('progressbar', { name: 'Achievements unlocked' }).getAttribute('aria-valuenow')).toBe('22');
    fireEvent.click(within(list).getByRole('button', { name: 'Show all 9' }));
    expect(within(list).getAllByRole('listitem')).toHaveLength(9);
    expect(within(list).getByText('12.5%')).toBeTruthy();
    expect(within(list).getByRole('button', { name: 'Show fewer' })).toBeTruthy();
  });

  it('measures the hosts, keeping the last results when a later test fails', async () => {
    let answer: () => unknown = () => [
      { node_id: null, label: 'Quellmoor server', direct: false, ok: true, latency_ms: 12.4, bytes_per_second: 2_500_000, detail: null },
      { node_id: 'node-a', label: 'Attic shelf', direct: true, ok: true, latency_ms: null, bytes_per_second: 25_000_000, detail: null },
      { node_id: 'node-c', label: 'Cellar drive', direct: true, ok: false, latency_ms: null, bytes_per_second: null, detail: null },
    ];
    backend({ test_download_sources: () => answer() });
    open();
    const hosts = await section('Download hosts');
    expect(within(hosts).getByText(/^2 machines are holding this game\..+directly\.$/)).toBeTruthy();
    expect(within(hosts).getByText('Direct')).toBeTruthy();
    fireEvent.click(within(hosts).getByRole('button', { name: 'Test download speeds' }));
    expect(await within(hosts).findByText('Fastest right now: Attic shelf at 23.8 MB/s')).toBeTruthy();
    expect(within(hosts).getByText('2.4 MB/s · 12 ms')).toBeTruthy();
    expect(within(hosts).getByText('Did not answer')).toBeTruthy();
    const bars = [...hosts.querySelectorAll<HTMLElement>('.probe-bar > span')].map((bar) => bar.style.width);
    expect(bars).toEqual(['10%', '100%']);

    answer = () => {
      throw 'The server could not be reached';
    };
    fireEvent.click(within(hosts).getByRole('button', { name: 'Test download speeds' }));
    expect(await within(hosts).findByText('The server could not be reached')).toBeTruthy();
    expect(within(hosts).getByText('Fastest right now: Attic shelf at 23.8 MB/s')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('opens the media viewer on the pressed thumbnail', async () => {
    backend();
    open();
    const media = await section('Media');
    expect(within(media).getByText('1 trailer · 2 screenshots')).toBeTruthy();
    const still = within(media).getByRole('button', { name: 'Moss Gardens — trailer 1' }).querySelector('img');
    expect(still?.getAttribute('src')).toBe('https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg');
    fireEvent.click(within(media).getByRole('button', { name: 'Moss Gardens — screenshot 2' }));
    const viewer = screen.getByRole('dialog', { name: 'Moss Gardens — screenshot 2' });
    // Over the whole window: not inside the drawer, whose layer is under the title bar.
    expect(viewer.closest('.drawer')).toBeNull();
    expect(screen.getByText('3 of 3')).toBeTruthy();
    // Escape closes the viewer on top, not the drawer under it.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Moss Gardens — screenshot 2' })).toBeNull());
    expect(screen.getByRole('dialog', { name: 'Moss Gardens' })).toBeTruthy();
  });

  it('adds a game to the library and shows a failure to do so', async () => {
    const fake = backend({ api_post: () => Promise.reject('Library is full') }, { ...moss, inLibrary: false });
    open({}, { ...moss, inLibrary: false });
    fireEvent.click(await screen.findByRole('button', { name: 'Add to library' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Library is full');
    expect(fake.callsOf('api_post')[0]!.args).toEqual({ path: '/games/g-moss/library' });
  });
});
