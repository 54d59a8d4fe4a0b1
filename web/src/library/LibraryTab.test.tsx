import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { signedInBackend, type Handlers } from '../test/fakeBackend';
import { gameSummary, installedGame } from '../test/games';
import { renderWithProviders, testQueryClient } from '../test/render';
import { keys } from '../lib/keys';
import type { InstalledGame, RunningGame } from '../lib/types';
import type { DownloadEntry } from '../downloads/downloads';
import { FILES_KEPT_NOTICE, UNINSTALLED_NOTICE } from '../game/useUninstallGame';
import { LibraryTab } from './LibraryTab';

afterEach(() => vi.useRealTimers());

const lanterns = gameSummary('g-1', 'Lanterns of Vell', { playSeconds: 7200, isFavorite: true });
const kestrel = gameSummary('g-2', 'Kestrel Run');
const orchard = gameSummary('g-3', 'Orchard Keeper');
const SETTINGS = { installDir: '/games', libraryView: 'grid', themePreset: null, themeAccent: null };

interface Setup {
  games?: unknown;
  installed?: InstalledGame[];
  running?: RunningGame | null;
  downloads?: DownloadEntry[];
  extra?: Handlers;
}

function open({ games = { items: [lanterns, kestrel, orchard], total: 3 }, installed = [], running = null, downloads = [], extra = {} }: Setup = {}) {
  const backend = signedInBackend({
    get_settings: SETTINGS,
    api_get: ({ path }) => {
      if (String(path).startsWith('/games?')) return games;
      if (path === '/collections') return [{ id: 'col-2', name: 'Cosy', color: 'amber', gameCount: 0 }];
      return [];
    },
    ...extra,
  });
  const onOpenGame = vi.fn();
  // The downloads list as the window keeps it.
  const client = testQueryClient();
  client.setQueryData(keys.downloads, downloads);
  const view = renderWithProviders(<LibraryTab installed={installed} running={running} onOpenGame={onOpenGame} />, client);
  return { backend, onOpenGame, ...view };
}

const gamePaths = (backend: ReturnType<typeof signedInBackend>) =>
  backend.callsOf('api_get').map((c) => String(c.args!.path)).filter((p) => p.startsWith('/games?'));
const cards = () => screen.queryAllByRole('button', { name: /^Open / }).map((b) => b.getAttribute('aria-label'));

describe('the Library', () => {
  it('asks once per pause in the typing, 250 ms after the last key', async () => {
    const { backend } = open();
    await screen.findByRole('button', { name: 'Open Kestrel Run' });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const box = screen.getByRole('searchbox', { name: 'Search your library' });
    for (const text of ['k', 'ke', ' kes ']) {
      fireEvent.change(box, { target: { value: text } });
      act(() => vi.advanceTimersByTime(200));
    }
    act(() => vi.advanceTimersByTime(49));
    expect(gamePaths(backend).some((p) => p.includes('search='))).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(gamePaths(backend).filter((p) => p.includes('search='))).toEqual([
      '/games?scope=library&search=kes&sort=played&order=desc&limit=200',
    ]));
  });

  it('asks for favourites and for a chosen group, and a second press on the chip clears it', async () => {
    const { backend } = open();
    fireEvent.click(screen.getByRole('button', { name: 'Favourites' }));
    await waitFor(() => expect(gamePaths(backend)).toContain('/games?scope=library&favoritesOnly=true&sort=played&order=desc&limit=200'));
    fireEvent.click(await screen.findByRole('button', { name: /^Cosy/ }));
    await waitFor(() =>
      expect(gamePaths(backend)).toContain('/games?scope=library&favoritesOnly=true&collectionId=col-2&sort=played&order=desc&limit=200'),
    );
    expect(screen.getByRole('button', { name: /^Cosy/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: /^Cosy/ }));
    expect(screen.getByRole('button', { name: 'All games' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('says what an empty group is for', async () => {
    open({ games: { items: [], total: 0 } });
    fireEvent.click(await screen.findByRole('button', { name: /^Cosy/ }));
    expect(await screen.findByRole('heading', { name: 'Nothing in Cosy' })).toBeTruthy();
  });

  it('shows under "Installed" every installed game, also those beyond the first page', async () => {
    const installed = [installedGame('g-3', 'Orchard Keeper'), installedGame('g-77', 'Deep Beyond')];
    open({ installed, games: { items: [lanterns, kestrel, orchard], total: 250 } });
    expect(await screen.findByText('Showing 3 of 250. Search to narrow the list.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Installed' }));
    expect(cards()).toEqual(['Open Orchard Keeper', 'Open Deep Beyond']);
    expect(screen.queryByText(/^Showing/)).toBeNull();
  });

  it('offline with nothing from the server lists what is installed, whatever the segment', async () => {
    const installed = [installedGame('g-3', 'Orchard Keeper'), installedGame('g-77', 'Deep Beyond')];
    open({
      installed,
      extra: {
        connectivity: { cachedAtMs: null, online: false },
        api_get: ({ path }) => {
          if (String(path).startsWith('/games?')) throw 'Quellmoor cannot reach the server right now.';
          return [];
        },
      },
    });
    await waitFor(() => expect(cards()).toEqual(['Open Orchard Keeper', 'Open Deep Beyond']));
    fireEvent.click(screen.getByRole('button', { name: 'Favourites' }));
    await waitFor(() => expect(cards()).toEqual(['Open Orchard Keeper', 'Open Deep Beyond']));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offline with nothing installed says so', async () => {
    open({ games: { items: [], total: 0 }, extra: { connectivity: { cachedAtMs: null, online: false } } });
    expect(await screen.findByRole('heading', { name: 'Nothing installed on this machine' })).toBeTruthy();
  });

  it('plays an installed game by its id, shows a refusal and clears it once a start works', async () => {
    const launches: unknown[] = [];
    let answer: () => unknown = () => {
      throw 'This is not available yet.';
    };
    open({ installed: [installedGame('g-1', 'Lanterns of Vell')], extra: { launch_game: (args) => (launches.push(args), answer()) } });
    const card = (await screen.findByRole('button', { name: 'Open Lanterns of Vell' })).closest('.game-card') as HTMLElement;
    fireEvent.click(within(card).getByRole('button', { name: 'Play' }));
    expect((await screen.findByRole('alert')).textContent).toBe('This is not available yet.');
    answer = () => ({ gameId: 'g-1', title: 'Lanterns of Vell', sessionId: 's', startedAt: '', seconds: 0 });
    fireEvent.click(within(card).getByRole('button', { name: 'Play' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(launches).toEqual([{ gameId: 'g-1' }, { gameId: 'g-1' }]);
    const other = screen.getByRole('button', { name: 'Open Kestrel Run' }).closest('.game-card') as HTMLElement;
    expect(within(other).getByRole('button', { name: 'Install' })).toBeTruthy();
  });

  it.each([
    { where: 'a card', layout: 'grid', press: (game: HTMLElement) => fireEvent.click(within(game).getByRole('button', { name: 'Play' })) },
    { where: 'a list row', layout: 'list', press: (game: HTMLElement) => fireEvent.click(within(game).getByRole('button', { name: 'Play' })) },
    {
      where: 'the game menu',
      layout: 'grid',
      press: (game: HTMLElement) => {
        fireEvent.contextMenu(game);
        fireEvent.click(screen.getByRole('menuitem', { name: 'Play' }));
      },
    },
  ])('shows why a game did not start from $where in the error line and brings it into view', async ({ layout, press }) => {
    const offline = 'Network error: Could not connect to server for http://127.0.0.1:9/api/play/sessions';
    const brought: Element[] = [];
    const scrollIntoView = vi.fn(function (this: Element) {
      brought.push(this);
    });
    Object.defineProperty(Element.prototype, 'scrollIntoView', { value: scrollIntoView, configurable: true });
    try {
      open({
        installed: [installedGame('g-1', 'Lanterns of Vell')],
        extra: {
          get_settings: { ...SETTINGS, libraryView: layout },
          launch_game: () => Promise.reject(offline),
        },
      });
      const [title] = await screen.findAllByText('Lanterns of Vell');
      press(title!.closest('.game-card, .game-row') as HTMLElement);
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toBe(offline);
      await waitFor(() => expect(brought).toContain(alert));
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  const download = (status: DownloadEntry['status']): DownloadEntry => ({
    game_id: 'g-2', title: 'Kestrel Run', status, total_bytes: 1000, downloaded_bytes: 400, finished_bytes: 400, bytes_per_second: 0,
    files_total: 1, files_completed: 0, current_file: null, destination: '/games', error: null, sources: [],
  });
  it.each([
    { status: 'downloading', layout: 'grid', label: 'Downloading… 40%', active: true },
    { status: 'queued', layout: 'list', label: 'Queued… 40%', active: true },
    { status: 'installing', layout: 'detailed', label: 'Installing…', active: true },
    { status: 'paused', layout: 'grid', label: 'Resume (40%)', active: false },
    { status: 'failed', layout: 'grid', label: 'Install', active: false },
  ] as const)('shows a $status download on the game, as its drawer does ($layout)', async ({ status, layout, label, active }) => {
    open({ downloads: [download(status)], extra: { get_settings: { ...SETTINGS, libraryView: layout }, list_storage_locations: [] } });
    const [title] = await screen.findAllByText('Kestrel Run');
    const game = title!.closest('.game-card, .game-row, .game-detailed') as HTMLElement;
    const button = within(game).getByRole('button', { name: label });
    fireEvent.click(button);
    if (active) {
      // Under way: still reached by the keyboard, and it starts nothing.
      expect(button.getAttribute('aria-disabled')).toBe('true');
      expect(screen.queryByRole('dialog')).toBeNull();
    } else {
      expect(await screen.findByRole('dialog', { name: 'Install Kestrel Run' })).toBeTruthy();
    }
  });

  it('offers Stop on the running game, as its drawer does, and shows a failing stop', async () => {
    const { backend } = open({
      installed: [installedGame('g-1', 'Lanterns of Vell'), installedGame('g-3', 'Orchard Keeper')],
      running: { gameId: 'g-1', title: 'Lanterns of Vell', sessionId: 's', startedAt: '', seconds: 3 },
      extra: { stop_game: () => Promise.reject('No game is running') },
    });
    const card = (await screen.findByRole('button', { name: 'Open Lanterns of Vell' })).closest('.game-card') as HTMLElement;
    expect(within(card).queryByRole('button', { name: 'Play' })).toBeNull();
    fireEvent.click(within(card).getByRole('button', { name: 'Stop' }));
    expect((await screen.findByRole('alert')).textContent).toBe('No game is running');
    expect(backend.callsOf('stop_game').map((c) => c.args)).toEqual([{ gameId: 'g-1' }]);
    const other = screen.getByRole('button', { name: 'Open Orchard Keeper' }).closest('.game-card') as HTMLElement;
    expect(within(other).getByRole('button', { name: 'Play' })).toBeTruthy();
  });

  it('stores the layout in the settings and draws the games that way', async () => {
    const { backend, container } = open({ extra: { update_settings: ({ patch }) => patch } });
    await screen.findByRole('button', { name: 'Open Kestrel Run' });
    expect(screen.getByRole('button', { name: 'Grid view' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'List view' }));
    await waitFor(() => expect(container.querySelectorAll('.game-row')).toHaveLength(3));
    expect(backend.callsOf('update_settings').map((c) => c.args)).toEqual([{ patch: { ...SETTINGS, libraryView: 'list' } }]);
    expect(container.querySelector('.game-row-head')!.textContent).toBe('TitleSizePlayedAchievements');
    fireEvent.click(screen.getByRole('button', { name: 'Detailed view' }));
    await waitFor(() => expect(container.querySelectorAll('.game-detailed')).toHaveLength(3));
  });

  it('cannot store a layout before the settings are known', async () => {
    open({ extra: { get_settings: () => new Promise(() => undefined) } });
    fireEvent.click(screen.getByRole('button', { name: 'List view' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Settings are still loading');
  });

  it('opens the game menu on a right-click; uninstalling asks first and "Cancel" changes nothing', async () => {
    const { backend } = open({ installed: [installedGame('g-1', 'Lanterns of Vell', { installPath: '/games/Lanterns' })], extra: { uninstall_game: null } });
    const card = (await screen.findByRole('button', { name: 'Open Lanterns of Vell' })).closest('.game-card') as HTMLElement;
    fireEvent.contextMenu(card, { clientX: 40, clientY: 50 });
    const menu = screen.getByRole('menu', { name: 'Actions for Lanterns of Vell' });
    expect(within(menu).getAllByRole('menuitem')[0]!.textContent).toBe('Play');
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Uninstall (delete files)' }));
    expect(screen.queryByRole('menu')).toBeNull();
    const dialog = screen.getByRole('dialog', { name: 'Uninstall Lanterns of Vell?' });
    expect(dialog.textContent).toContain('Delete every file of "Lanterns of Vell" from /games/Lanterns?Cloud saves are kept.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.callsOf('uninstall_game')).toEqual([]);
  });

  it.each([
    [{ filesKept: true }, FILES_KEPT_NOTICE],
    [null, UNINSTALLED_NOTICE],
  ])('says what uninstalling from the menu did (%j)', async (answer, notice) => {
    const { backend } = open({ installed: [installedGame('g-1', 'Lanterns of Vell')], extra: { uninstall_game: answer } });
    const card = (await screen.findByRole('button', { name: 'Open Lanterns of Vell' })).closest('.game-card') as HTMLElement;
    fireEvent.contextMenu(card, { clientX: 40, clientY: 50 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Uninstall (delete files)' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Uninstall Lanterns of Vell?' })).getByRole('button', { name: 'Uninstall' }));
    expect(await screen.findByText(notice)).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.callsOf('uninstall_game').map((c) => c.args)).toEqual([{ gameId: 'g-1' }]);
  });

  it.each([
    ['Shift+F10', 'grid', '.game-card', { key: 'F10', shiftKey: true }],
    ['the menu key', 'grid', '.game-card', { key: 'ContextMenu' }],
    ['Shift+F10', 'list', '.game-row', { key: 'F10', shiftKey: true }],
    ['the menu key', 'detailed', '.game-detailed', { key: 'ContextMenu' }],
  ])('opens the game menu with %s at a game of the %s layout, on its first entry; Escape gives the focus back', async (_keys, layout, drawing, key) => {
    const { container } = open({ extra: { get_settings: { ...SETTINGS, libraryView: layout } } });
    await waitFor(() => expect(container.querySelectorAll(drawing)).toHaveLength(3));
    const control = container.querySelectorAll(drawing)[1]!.querySelector('button')!;
    control.focus();
    fireEvent.keyDown(control, key);
    const menu = screen.getByRole('menu', { name: 'Actions for Kestrel Run' });
    expect(document.activeElement).toBe(within(menu).getAllByRole('menuitem')[0]);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(control);
  });

  it('gives the keyboard back to the game it came from when a question its menu opened is answered "Cancel"', async () => {
    const { container } = open({ installed: [installedGame('g-2', 'Kestrel Run')], extra: { uninstall_game: null } });
    await waitFor(() => expect(container.querySelectorAll('.game-card')).toHaveLength(3));
    const control = container.querySelectorAll('.game-card')[1]!.querySelector('button')!;
    control.focus();
    fireEvent.keyDown(control, { key: 'F10', shiftKey: true });
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Uninstall (delete files)' }));
    const dialog = screen.getByRole('dialog', { name: 'Uninstall Kestrel Run?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(control);
  });

  it("shows a failing menu command in the tab's error line", async () => {
    open({ installed: [installedGame('g-1', 'Lanterns of Vell')], extra: { open_install_folder: () => Promise.reject('Could not open the folder: gone') } });
    const card = (await screen.findByRole('button', { name: 'Open Lanterns of Vell' })).closest('.game-card') as HTMLElement;
    fireEvent.contextMenu(card);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open install folder' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not open the folder: gone');
  });
});
