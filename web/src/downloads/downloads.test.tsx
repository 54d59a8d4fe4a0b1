import { describe, expect, it } from 'vitest';
import { Profiler, type ReactNode } from 'react';
import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { AppShell } from '../shell/AppShell';
import { finishFailureText, settleListAnswer, sortDownloads, type DownloadEntry } from './downloads';
import { useActiveDownloadCount, useDownloadList, useDownloads } from './useDownloads';
import { useUninstallGame } from '../game/useUninstallGame';
import { FakeBackend, signedInBackend } from '../test/fakeBackend';
import { renderWithProviders, testQueryClient, untilInvalidated } from '../test/render';
import type { DownloadSnapshot } from '../lib/types';
import { deferred } from '../test/deferred';
import { gameSummary } from '../test/games';

function snapshot(gameId: string, title: string, status: DownloadSnapshot['status'], extra: Partial<DownloadSnapshot> = {}): DownloadSnapshot {
  return {
    game_id: gameId,
    title,
    status,
    total_bytes: 100,
    downloaded_bytes: status === 'completed' ? 100 : 40,
    finished_bytes: status === 'completed' ? 100 : 40,
    bytes_per_second: 0,
    files_total: 1,
    files_completed: status === 'completed' ? 1 : 0,
    current_file: null,
    destination: `/games/${title}.zip`,
    error: null,
    sources: [],
    ...extra,
  };
}

function startHook(backend: FakeBackend, signedIn = true) {
  const client = testQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  // The window's upkeep of the list, and what its readers see of it.
  const hook = renderHook(
    ({ on }) => ({ ...useDownloads(on), downloads: useDownloadList(), activeCount: useActiveDownloadCount() }),
    { wrapper, initialProps: { on: signedIn } },
  );
  return { client, hook, backend };
}

const entry = (list: DownloadEntry[], gameId: string) => list.find((e) => e.game_id === gameId);

describe('finishing completed downloads', () => {
  it('installs a game once however often it is reported completed, showing the unpacking meanwhile', async () => {
    const install = deferred();
    const backend = signedInBackend({ finish_install: () => install.promise });
    const { client, hook } = startHook(backend);
    client.setQueryData(['installed'], []);
    await waitFor(() => expect(backend.callsOf('list_downloads')).toHaveLength(1));

    act(() => {
      backend.emit('download://progress', snapshot('g1', 'Kestrel', 'completed'));
      backend.emit('download://progress', snapshot('g1', 'Kestrel', 'completed'));
    });
    await act(async () => {
      backend.emit('download://progress', snapshot('g1', 'Kestrel', 'completed'));
    });
    expect(backend.callsOf('finish_install').map((c) => c.args)).toEqual([
      { gameId: 'g1', title: 'Kestrel', downloadedPath: '/games/Kestrel.zip' },
    ]);
    expect(entry(hook.result.current.downloads, 'g1')).toMatchObject({
      status: 'installing',
      current_file: 'Unpacking game files…',
    });

    const reread = untilInvalidated(client, ['installed']);
    await act(async () => {
      install.resolve({ gameId: 'g1' });
      await reread;
    });
    expect(entry(hook.result.current.downloads, 'g1')).toMatchObject({ status: 'completed', current_file: null, error: null });

    // Once the first has answered, a later report may ask again; the back end answers at once.
    await act(async () => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'completed')));
    expect(backend.callsOf('finish_install')).toHaveLength(2);
  });

  it('finishes a completed entry still listed at start', async () => {
    const backend = signedInBackend({
      list_downloads: [snapshot('g2', 'Orchard', 'completed'), snapshot('g3', 'Cinder', 'paused')],
      finish_install: ({ gameId }) => ({ gameId }),
    });
    const { hook } = startHook(backend);
    await waitFor(() => expect(entry(hook.result.current.downloads, 'g2')?.status).toBe('completed'));
    expect(backend.callsOf('finish_install').map((c) => c.args!.gameId)).toEqual(['g2']);
    expect(entry(hook.result.current.downloads, 'g3')?.status).toBe('paused');
  });

  it('shows the back end\'s failure text on the entry', async () => {
    const backend = signedInBackend().fail('finish_install', 'Could not read the archive: truncated');
    const { hook } = startHook(backend);
    act(() => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'completed')));
    await waitFor(() => expect(entry(hook.result.current.downloads, 'g1')?.status).toBe('failed'));
    expect(entry(hook.result.current.downloads, 'g1')).toMatchObject({
      error: 'Could not read the archive: truncated',
      current_file: null,
    });
  });

  it('keeps an entry completed when its game is installed although finishing failed', async () => {
    const backend = signedInBackend({
      list_downloads: [snapshot('g1', 'Kestrel', 'completed')],
      list_installed: [{ gameId: 'g1', title: 'Kestrel', installPath: '/games/Kestrel' }],
    }).fail('finish_install', 'Could not read the archive: No such file or directory');
    const { hook } = startHook(backend);
    await waitFor(() => expect(backend.callsOf('list_installed')).toHaveLength(1));
    await waitFor(() => expect(entry(hook.result.current.downloads, 'g1')?.status).toBe('completed'));
    expect(entry(hook.result.current.downloads, 'g1')?.error).toBeNull();
  });

  it.each([
    ['the text of a string failure', 'Extraction failed: worker stopped', 'Extraction failed: worker stopped'],
    ['the message of an error', new Error('File error: denied'), 'File error: denied'],
    ['a plain sentence for an empty text', '', 'Could not finish installing'],
    ['a plain sentence for a failure without text', { code: 5 }, 'Could not finish installing'],
    ['a plain sentence for nothing at all', undefined, 'Could not finish installing'],
  ])('words a failure with %s', (_case, failure, text) => {
    expect(finishFailureText(failure)).toBe(text);
  });
});

describe('the downloads list', () => {
  it('is sorted by title for the reader from the start and after every event', async () => {
    const backend = signedInBackend({
      // The back end's byte order puts capitals first.
      list_downloads: [snapshot('z', 'Zephyr', 'paused'), snapshot('a', 'anchor', 'paused')],
    });
    const { hook } = startHook(backend);
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(2));
    expect(hook.result.current.downloads.map((e) => e.title)).toEqual(['anchor', 'Zephyr']);
    act(() => backend.emit('download://progress', snapshot('m', 'Marsh', 'downloading')));
    await waitFor(() => expect(hook.result.current.downloads.map((e) => e.title)).toEqual(['anchor', 'Marsh', 'Zephyr']));
    act(() => backend.emit('download://progress', snapshot('z', 'Zephyr', 'queued')));
    await waitFor(() =>
      expect(hook.result.current.downloads.map((e) => [e.title, e.status])).toEqual([
        ['anchor', 'paused'],
        ['Marsh', 'downloading'],
        ['Zephyr', 'queued'],
      ]),
    );
    expect(sortDownloads(hook.result.current.downloads)).toEqual(hook.result.current.downloads);
  });

  it('remembers what a pause set the count back by, until the entry moves again', async () => {
    const backend = signedInBackend();
    const { hook } = startHook(backend);
    await waitFor(() => expect(backend.callsOf('list_downloads')).toHaveLength(1));
    // Each report is waited for by a mark of its own, so no check reads the entry before it.
    let report = 0;
    const at = async (status: DownloadSnapshot['status'], downloaded: number) => {
      report += 1;
      const title = `Kestrel ${report}`;
      act(() => backend.emit('download://progress', snapshot('g1', title, status, { downloaded_bytes: downloaded })));
      await waitFor(() => expect(entry(hook.result.current.downloads, 'g1')?.title).toBe(title));
    };
    const setBack = () => entry(hook.result.current.downloads, 'g1')?.dropped_bytes;

    await at('downloading', 1_150_000);
    expect(setBack()).toBeUndefined();
    // The pieces under way when it paused are gone: only whole, checked pieces are kept.
    await at('paused', 0);
    expect(setBack()).toBe(1_150_000);
    await at('paused', 0);
    expect(setBack()).toBe(1_150_000);
    await at('downloading', 10_000);
    expect(setBack()).toBeUndefined();
    await at('paused', 10_000);
    expect(setBack()).toBeUndefined();
  });

  it('counts only the downloads under way', async () => {
    const statuses = ['queued', 'downloading', 'verifying', 'completed', 'failed', 'canceled', 'paused'] as const;
    const backend = signedInBackend({
      list_downloads: statuses.map((status, i) => snapshot(`g${i}`, `Game ${i}`, status)),
      finish_install: () => new Promise(() => undefined),
    });
    const { hook } = startHook(backend);
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(statuses.length));
    // The completed one is installing now, which is not a download.
    expect(hook.result.current.activeCount).toBe(3);
  });

  it('keeps what an event told over an older list answer', async () => {
    const listed = deferred<DownloadSnapshot[]>();
    const backend = signedInBackend({ list_downloads: () => listed.promise });
    const { hook } = startHook(backend);
    act(() => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'downloading', { downloaded_bytes: 90 })));
    act(() => listed.resolve([snapshot('g1', 'Kestrel', 'queued'), snapshot('g2', 'Orchard', 'paused')]));
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(2));
    expect(hook.result.current.downloads.map((e) => [e.game_id, e.status, e.downloaded_bytes])).toEqual([
      ['g1', 'downloading', 90],
      ['g2', 'paused', 40],
    ]);
  });

  it('loses a read under way to what happened meanwhile: an event\'s entry and a dismissal', async () => {
    let answer = deferred<DownloadSnapshot[]>();
    const backend = signedInBackend({ list_downloads: () => answer.promise, clear_download: true });
    const { client, hook } = startHook(backend);
    act(() => answer.resolve([snapshot('g3', 'Cinder', 'failed')]));
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(1));
    answer = deferred<DownloadSnapshot[]>();
    await act(async () => void client.invalidateQueries({ queryKey: ['downloads'] }));
    await waitFor(() => expect(backend.callsOf('list_downloads')).toHaveLength(2));
    act(() => {
      backend.emit('download://progress', snapshot('g1', 'Kestrel', 'downloading', { downloaded_bytes: 90 }));
      hook.result.current.dismiss('g3', false);
    });
    act(() => answer.resolve([snapshot('g1', 'Kestrel', 'queued'), snapshot('g2', 'Orchard', 'paused'), snapshot('g3', 'Cinder', 'failed')]));
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(2));
    expect(hook.result.current.downloads.map((e) => [e.game_id, e.status, e.downloaded_bytes])).toEqual([
      ['g1', 'downloading', 90],
      ['g2', 'paused', 40],
    ]);
  });

  it('settles a read against the list as it was when the read began and as it is now', () => {
    const read = (gameId: string, status: DownloadSnapshot['status']) => snapshot(gameId, gameId, status) as DownloadEntry;
    const kept = read('kept', 'paused');
    const unpacking = { ...read('unpacking', 'completed'), status: 'installing' as const };
    const before = [kept, read('dismissed', 'failed'), read('moved', 'queued'), unpacking, read('gone', 'paused')];
    const moved = read('moved', 'downloading');
    const now = [kept, moved, unpacking, read('new', 'queued')];
    const answer = [read('kept', 'failed'), read('dismissed', 'failed'), read('moved', 'queued'), read('unpacking', 'completed')];
    expect(settleListAnswer(answer, before, now).map((e) => [e.game_id, e.status])).toEqual([
      ['kept', 'failed'],
      ['moved', 'downloading'],
      ['new', 'queued'],
      ['unpacking', 'installing'],
    ]);
  });

  it('is what the query cache holds: a read, every event and a dismissal land there', async () => {
    const backend = signedInBackend({ list_downloads: [snapshot('g2', 'Orchard', 'paused')], clear_download: true });
    const { client, hook } = startHook(backend);
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(1));
    act(() => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'downloading')));
    const cached = () => client.getQueryData<DownloadEntry[]>(['downloads'])?.map((e) => [e.game_id, e.status]);
    expect(cached()).toEqual([
      ['g1', 'downloading'],
      ['g2', 'paused'],
    ]);
    act(() => hook.result.current.dismiss('g2', false));
    expect(cached()).toEqual([['g1', 'downloading']]);
    await waitFor(() => expect(hook.result.current.downloads.map((e) => e.game_id)).toEqual(['g1']));
  });

  it('reads the list afresh at the next sign-in, also where the cache outlived the sign-out', async () => {
    let queue = [snapshot('g1', 'Kestrel', 'paused')];
    const backend = signedInBackend({ list_downloads: () => queue });
    const { hook } = startHook(backend);
    await waitFor(() => expect(hook.result.current.downloads.map((e) => e.game_id)).toEqual(['g1']));
    hook.rerender({ on: false });
    await waitFor(() => expect(hook.result.current.downloads).toEqual([]));
    queue = [snapshot('g2', 'Orchard', 'paused')];
    hook.rerender({ on: true });
    await waitFor(() => expect(hook.result.current.downloads.map((e) => e.game_id)).toEqual(['g2']));
    expect(backend.callsOf('list_downloads')).toHaveLength(2);
  });

  it('stays empty when the list cannot be read, until the first event', async () => {
    const listed = deferred<DownloadSnapshot[]>();
    const backend = signedInBackend({ list_downloads: () => listed.promise });
    const { hook } = startHook(backend);
    await act(async () => {
      listed.reject('boom');
      await listed.promise.catch(() => undefined);
    });
    expect(hook.result.current.downloads).toEqual([]);
    act(() => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'downloading')));
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(1));
  });

  it('hears nothing while signed out', async () => {
    const backend = signedInBackend();
    const { hook } = startHook(backend, false);
    act(() => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'completed')));
    expect(hook.result.current.downloads).toEqual([]);
    expect(backend.callsOf('list_downloads')).toHaveLength(0);
    expect(backend.callsOf('finish_install')).toHaveLength(0);
  });

  it('drops a dismissed entry at once and passes the actions on without waiting', async () => {
    const backend = signedInBackend({
      list_downloads: [snapshot('g1', 'Kestrel', 'failed'), snapshot('g2', 'Orchard', 'paused')],
      clear_download: () => new Promise(() => undefined),
      pause_download: () => Promise.reject('not there'),
      start_download: null,
      cancel_download: true,
    });
    const { hook } = startHook(backend);
    await waitFor(() => expect(hook.result.current.downloads).toHaveLength(2));
    act(() => hook.result.current.dismiss('g1', true));
    await waitFor(() => expect(hook.result.current.downloads.map((e) => e.game_id)).toEqual(['g2']));
    act(() => {
      hook.result.current.pause('g2');
      hook.result.current.resume('g2');
      hook.result.current.cancel('g2', false);
    });
    expect(backend.calls.slice(-4).map((c) => [c.name, c.args])).toEqual([
      ['clear_download', { gameId: 'g1', deleteFiles: true }],
      ['pause_download', { gameId: 'g2' }],
      ['start_download', { gameId: 'g2' }],
      ['cancel_download', { gameId: 'g2', deleteFiles: false }],
    ]);
  });
  it('reads the list again once a game is uninstalled, which the back end has taken its finished entry out of', async () => {
    // The back end's queue: an uninstall dismisses the game's finished entry there.
    let queue = [snapshot('g2', 'Orchard', 'completed'), snapshot('g3', 'Cinder', 'paused')];
    const backend = signedInBackend({
      list_downloads: () => queue,
      finish_install: ({ gameId }) => ({ gameId }),
      uninstall_game: ({ gameId }) => {
        queue = queue.filter((e) => e.game_id !== gameId);
        return { filesKept: false };
      },
    });
    const client = testQueryClient();
    client.setQueryData(['installed'], []);
    function Both() {
      useDownloads(true);
      const downloads = useDownloadList();
      const uninstall = useUninstallGame({ onUninstalled: () => undefined, onError: () => undefined });
      return (
        <>
          <button type="button" onClick={() => uninstall.ask({ gameId: 'g2', title: 'Orchard', installPath: '/games/Orchard' })}>
            Ask
          </button>
          {uninstall.element}
          <ul aria-label="Downloads">
            {downloads.map((e) => (
              <li key={e.game_id}>{e.title}</li>
            ))}
          </ul>
        </>
      );
    }
    render(
      <QueryClientProvider client={client}>
        <Both />
      </QueryClientProvider>,
    );
    const list = screen.getByRole('list', { name: 'Downloads' });
    await waitFor(() => expect(backend.callsOf('finish_install')).toHaveLength(1));
    await waitFor(() => expect(within(list).queryAllByRole('listitem').map((li) => li.textContent)).toEqual(['Cinder', 'Orchard']));
    expect(backend.callsOf('list_downloads')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Uninstall' }));
    await waitFor(() => expect(within(list).queryAllByRole('listitem').map((li) => li.textContent)).toEqual(['Cinder']));
    expect(backend.callsOf('uninstall_game').map((c) => c.args)).toEqual([{ gameId: 'g2' }]);
    expect(backend.callsOf('list_downloads')).toHaveLength(2);
    // Only the first read after signing in finishes completed downloads.
    expect(backend.callsOf('finish_install')).toHaveLength(1);
  });
});

describe('downloads in the window', () => {
  it('draws a progress event only where it shows: with the drawer closed nothing, with it open the drawer', async () => {
    const backend = signedInBackend({ list_downloads: [snapshot('g1', 'Kestrel', 'downloading', { downloaded_bytes: 10 })] });
    let commits = 0;
    renderWithProviders(
      <Profiler id="window" onRender={() => (commits += 1)}>
        <AppShell />
      </Profiler>,
    );
    const button = await screen.findByRole('button', { name: /^Downloads/ });
    await waitFor(() => expect(button.querySelector('.pill')?.textContent).toBe('1'));
    // Every 400 ms while a download runs; the count on the sidebar stays as it is.
    const progress = async (downloaded: number) => {
      await act(async () => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'downloading', { downloaded_bytes: downloaded })));
    };
    await progress(20);
    commits = 0;
    for (const downloaded of [30, 40, 50]) await progress(downloaded);
    expect(commits).toBe(0);

    fireEvent.click(button);
    const kestrel = within(screen.getByRole('dialog', { name: 'Downloads' })).getByLabelText('Kestrel');
    await progress(60);
    expect(within(kestrel).getByRole('progressbar', { name: 'Kestrel downloaded' }).getAttribute('aria-valuenow')).toBe('60');
  });

  it("keeps a game's download as it was under an open drawer, and shows the latest once the drawer closes", async () => {
    const backend = signedInBackend({
      get_settings: { installDir: '/games', libraryView: 'grid', themePreset: null, themeAccent: null },
      list_downloads: [snapshot('g1', 'Kestrel', 'downloading', { downloaded_bytes: 10 })],
      api_get: ({ path }) => (String(path).startsWith('/games?') ? { items: [gameSummary('g1', 'Kestrel', { inLibrary: true })], total: 1 } : []),
    });
    renderWithProviders(<AppShell />);
    fireEvent.click(await screen.findByRole('button', { name: /^Library/ }));
    const card = (await screen.findByRole('button', { name: 'Open Kestrel' })).closest('.game-card') as HTMLElement;
    const cardSays = () => card.querySelector('.card-cta')?.textContent;
    await waitFor(() => expect(cardSays()).toBe('Downloading… 10%'));
    const progress = async (downloaded: number) => {
      await act(async () => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'downloading', { downloaded_bytes: downloaded })));
    };
    await progress(20);
    expect(cardSays()).toBe('Downloading… 20%');

    // The Downloads drawer, then the game's own drawer.
    for (const opener of [/^Downloads/, /^Open Kestrel/]) {
      fireEvent.click(screen.getByRole('button', { name: opener }));
      const drawer = await screen.findByRole('dialog');
      await progress(60);
      if (drawer.getAttribute('aria-label') === 'Downloads') {
        expect(within(drawer).getByRole('progressbar', { name: 'Kestrel downloaded' }).getAttribute('aria-valuenow')).toBe('60');
      }
      expect(cardSays()).toBe('Downloading… 20%');
      fireEvent.click(within(drawer).getByRole('button', { name: 'Close' }));
      await waitFor(() => expect(cardSays()).toBe('Downloading… 60%'));
      await progress(20);
      expect(cardSays()).toBe('Downloading… 20%');
    }
  });

  it('shows the count on the sidebar and the entries in the drawer, where dismissing removes one', async () => {
    const backend = signedInBackend({
      list_downloads: [snapshot('g1', 'Kestrel', 'downloading'), snapshot('g2', 'Orchard', 'failed', { error: 'Disk full', downloaded_bytes: 0 })],
      clear_download: () => new Promise(() => undefined),
    });
    renderWithProviders(<AppShell />);
    const button = await screen.findByRole('button', { name: /^Downloads/ });
    await waitFor(() => expect(button.querySelector('.pill')?.textContent).toBe('1'));

    fireEvent.click(button);
    const drawer = screen.getByRole('dialog', { name: 'Downloads' });
    const orchard = within(drawer).getByLabelText('Orchard');
    expect(within(orchard).getByText('Disk full')).toBeTruthy();
    fireEvent.click(within(orchard).getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(within(drawer).queryByLabelText('Orchard')).toBeNull());
    expect(backend.callsOf('clear_download')[0]!.args).toEqual({ gameId: 'g2', deleteFiles: false });

    act(() => backend.emit('download://progress', snapshot('g1', 'Kestrel', 'paused')));
    await waitFor(() => expect(button.querySelector('.pill')).toBeNull());
  });
});
