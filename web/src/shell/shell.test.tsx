import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { AppShell } from './AppShell';
import { allowsContextMenu } from './contextMenu';
import { PlayingChip } from './PlayingChip';
import { connectionTitle, TopBar } from './TopBar';
import type { QueryClient } from '@tanstack/react-query';
import { signedInBackend, type FakeBackend } from '../test/fakeBackend';
import { renderWithClient, renderWithProviders } from '../test/render';
import { deferred } from '../test/deferred';
import { dropFocusFromDisabled } from '../test/focus';
import { gameSummary, installedGame } from '../test/games';

afterEach(() => vi.useRealTimers());

const kestrel = { gameId: 'g1', title: 'Kestrel', sessionId: 's1', startedAt: '2026-01-01T00:00:00Z', seconds: 5 };

async function open(extra = {}, paths: Record<string, unknown> = {}) {
  const backend = signedInBackend({ open_external: null, stop_game: true, ...extra }, paths);
  const view = renderWithProviders(<AppShell />);
  const nav = await screen.findByRole('navigation', { name: 'Quellmoor' });
  return { backend, nav, ...view };
}

const askedFor = (backend: FakeBackend, path: string) =>
  backend.callsOf('api_get').filter((c) => c.args!.path === path).length;
// What the focus manager does when the window is shown again, after its
// (here empty) wait for paused changes: every query decides on refetching.
const refocus = (client: QueryClient) => act(() => client.getQueryCache().onFocus());

const tabButton = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });
const currentTab = () => screen.getByRole('button', { current: 'page' }).textContent;

describe('the signed-in frame', () => {
  it('lays out sidebar, title bar with top bar, the tab and the friends rail', async () => {
    const { nav, container } = await open();
    const app = container.querySelector('.app')!;
    expect(app.classList.contains('frameless')).toBe(false);
    expect([...app.children].map((el) => el.className)).toEqual(['skip-link', 'sidebar', 'main', 'friends-rail']);
    expect(within(nav).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Home', 'Library', 'Store', 'Requests', 'News', 'Social', 'Messages', 'Settings',
    ]);
    expect(currentTab()).toBe('Home');
    expect(container.querySelector('.titlebar .topbar')!.hasAttribute('data-quellmoor-drag-region')).toBe(true);
    expect(container.querySelector('.brand')!.hasAttribute('data-quellmoor-drag-region')).toBe(true);
    expect(container.querySelector('.scroll > .tab-enter')).not.toBeNull();
    expect(screen.getByRole('region', { name: 'Home' })).toBeTruthy();
    expect(screen.getByRole('button', { name: /ann$/ }).querySelector('.avatar')!.textContent).toBe('A');
  });

  it('starts Tab at a link that skips to the main area', async () => {
    const { container } = await open();
    const skip = screen.getByRole('link', { name: 'Skip to the main area' });
    expect(container.querySelector('a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])')).toBe(skip);
    skip.focus();
    fireEvent.click(skip);
    expect(document.activeElement).toBe(screen.getByRole('main'));
  });

  it('switches tabs, opens settings from the user button and has no friends rail there', async () => {
    const { container } = await open();
    fireEvent.click(tabButton('Messages'));
    expect(currentTab()).toBe('Messages');
    expect(container.querySelector('.scroll')!.classList.contains('scroll-fill')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: /ann$/ }));
    expect(currentTab()).toBe('Settings');
    expect(container.querySelector('.friends-rail')).toBeNull();
    expect(container.querySelector('.scroll')!.classList.contains('scroll-fill')).toBe(false);
  });

  it('shows the unread messages on the Messages tab', async () => {
    await open({}, { '/messages/unread': { unread: 4 } });
    await waitFor(() => expect(tabButton('Messages').querySelector('.pill')?.textContent).toBe('4'));
  });

  it('opens the problem report and the downloads drawer from the sidebar foot', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Report a problem' }));
    const report = screen.getByRole('dialog', { name: 'Report a problem' });
    fireEvent.click(within(report).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Downloads' }));
    expect(within(screen.getByRole('dialog', { name: 'Downloads' })).getByText('Nothing downloading')).toBeTruthy();
  });

  it('draws the operator\'s sidebar buttons and opens their address outside', async () => {
    const { backend, nav } = await open({}, {
      '/client-buttons?placement=sidebar': [
        { id: 'b1', label: 'House rules', url: 'https://example.org/rules', icon: 'book-open', description: 'How this works' },
        { id: 'b2', label: 'Wiki', url: 'https://example.org/wiki', icon: 'rocket' },
      ],
    });
    const rules = await within(nav).findByRole('button', { name: 'House rules' });
    const wiki = within(nav).getByRole('button', { name: 'Wiki' });
    expect(rules.closest('ul')!.className).toBe('nav custom-buttons');
    expect([rules.title, wiki.title]).toEqual(['How this works', 'https://example.org/wiki']);
    expect(rules.querySelector('svg')!.getAttribute('class')).toContain('lucide-book-open');
    expect(wiki.querySelector('svg')!.getAttribute('class')).toContain('lucide-external-link');
    fireEvent.click(wiki);
    expect(backend.callsOf('open_external').map((c) => c.args)).toEqual([{ url: 'https://example.org/wiki' }]);
  });

  it('draws no operator list when the server has none', async () => {
    const { backend, container } = await open();
    await waitFor(() =>
      expect(backend.callsOf('api_get').some((c) => c.args!.path === '/client-buttons?placement=sidebar')).toBe(true),
    );
    expect(container.querySelector('.custom-buttons')).toBeNull();
  });
});

describe('scroll positions', () => {
  it('come back per tab, and a tab seen first starts at the top', async () => {
    const { container } = await open();
    const area = container.querySelector('.scroll') as HTMLElement;
    fireEvent.click(tabButton('Library'));
    area.scrollTop = 640;
    fireEvent.click(tabButton('Store'));
    expect(area.scrollTop).toBe(0);
    area.scrollTop = 120;
    fireEvent.click(tabButton('Library'));
    expect(area.scrollTop).toBe(640);
    fireEvent.click(tabButton('Store'));
    expect(area.scrollTop).toBe(120);
    fireEvent.click(tabButton('News'));
    expect(area.scrollTop).toBe(0);
  });

  it('makes the tab content anew on every change', async () => {
    const { container } = await open();
    const first = container.querySelector('.tab-enter');
    fireEvent.click(tabButton('Store'));
    fireEvent.click(tabButton('Home'));
    expect(container.querySelector('.tab-enter')).not.toBe(first);
  });
});

describe('prefetching a tab', () => {
  const getPaths = (backend: ReturnType<typeof signedInBackend>) => backend.callsOf('api_get').map((c) => c.args!.path);

  it('fetches what the tab shows first, and not again while that is fresh', async () => {
    const { backend, client } = await open();
    const requestPaths = () => getPaths(backend).filter((p) => String(p).startsWith('/requests'));
    expect(requestPaths()).toEqual([]);
    fireEvent.focus(tabButton('Requests'));
    expect(requestPaths()).toEqual(['/requests/digest', '/requests/discover', '/requests?sort=votes&limit=100']);
    await waitFor(() => expect(client.getQueryState(['requests', 'list', ''])?.status).toBe('success'));
    fireEvent.pointerOver(tabButton('Requests'));
    fireEvent.focus(tabButton('Library'));
    fireEvent.focus(tabButton('Requests'));
    expect(requestPaths()).toHaveLength(3);
  });

  it('fetches on the pointer entering a tab', async () => {
    const { backend } = await open();
    fireEvent.pointerOver(tabButton('News'));
    await waitFor(() => expect(getPaths(backend)).toContain('/feed?scope=everyone&kind=announcement&limit=50'));
  });
});

describe('the right-click policy', () => {
  function host(html: string): HTMLElement {
    const div = document.createElement('div');
    div.innerHTML = html;
    document.body.append(div);
    return div;
  }

  it.each([
    ['a plain element', '<span id="t">x</span>', false],
    ['a text input', '<input id="t" type="text">', true],
    ['an input without a type', '<input id="t">', true],
    ['a search field', '<input id="t" type="search">', true],
    ['a check box', '<input id="t" type="checkbox">', false],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['text inside an editable element', '<div contenteditable="true"><b id="t">x</b></div>', true],
    ['a part made read-only inside an editable one', '<div contenteditable="true"><p contenteditable="false"><b id="t">x</b></p></div>', false],
  ])('decides for %s', (_case, html, allowed) => {
    const div = host(html);
    expect(allowsContextMenu(div.querySelector('#t'))).toBe(allowed);
    div.remove();
  });

  it('refuses the browser menu in the window except where text is edited', async () => {
    await open();
    const div = host('<input id="field" type="text"><span id="plain">x</span>');
    const fire = (el: Element) => !fireEvent.contextMenu(el);
    expect(fire(div.querySelector('#plain')!)).toBe(true);
    expect(fire(screen.getByRole('button', { name: /^Home/ }))).toBe(true);
    expect(fire(div.querySelector('#field')!)).toBe(false);
    div.remove();
  });
});

describe('the top bar', () => {
  it.each([
    [true, true, 'Connected'],
    [true, false, 'Reconnecting…'],
    [false, true, 'The server is not reachable'],
    [false, false, 'The server is not reachable'],
  ])('titles the connection online=%s, channel=%s as %s', (online, connected, title) => {
    expect(connectionTitle(online, connected)).toBe(title);
  });

  it('follows the connection and shows no chip without a running game', async () => {
    const { backend } = await open({ realtime_connected: true });
    const indicator = await screen.findByRole('img', { name: 'Connected' });
    expect(indicator.className).toBe('conn ok');
    expect(indicator.querySelector('svg')!.getAttribute('class')).toContain('lucide-wifi');
    expect(screen.queryByRole('button', { name: /^Playing/ })).toBeNull();
    act(() => backend.emit('net://offline', false));
    expect(screen.getByRole('img', { name: 'The server is not reachable' }).className).toBe('conn off');
  });

  it('shows the chip once the running game is asked again and one runs', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let running: unknown = null;
    const { backend } = await open({ running_game: () => running });
    await waitFor(() => expect(backend.callsOf('running_game')).toHaveLength(1));
    expect(screen.queryByRole('button', { name: /^Playing/ })).toBeNull();
    running = kestrel;
    act(() => vi.advanceTimersByTime(20_000));
    expect(await screen.findByRole('button', { name: /^Playing Kestrel/ })).toBeTruthy();
  });

  it('shows an achievement until it is clicked away', async () => {
    const { backend } = await open();
    act(() => backend.emit('realtime://event', { type: 'achievement', achievement: { name: 'First light' } }));
    const toast = screen.getByRole('button', { name: /Achievement unlocked/ });
    expect(within(toast).getByText('First light')).toBeTruthy();
    fireEvent.click(toast);
    expect(screen.queryByText('Achievement unlocked')).toBeNull();
  });
});

describe('the achievement toast, gone while it has the keyboard,', () => {
  const unlock = (backend: FakeBackend) =>
    act(() => backend.emit('realtime://event', { type: 'achievement', achievement: { name: 'First light' } }));
  const toast = () => screen.getByRole('button', { name: /Achievement unlocked/ });

  it('gives it back to where it was before the toast took it, when clicked away', async () => {
    const { backend } = await open();
    const library = tabButton('Library');
    library.focus();
    unlock(backend);
    toast().focus();
    fireEvent.click(toast());
    expect(screen.queryByText('Achievement unlocked')).toBeNull();
    expect(document.activeElement).toBe(library);
  });

  it('gives it back inside an open drawer when it times out, and to the main area when nothing had it', async () => {
    const { backend } = await open();
    fireEvent.click(screen.getByRole('button', { name: 'Downloads' }));
    const close = within(screen.getByRole('dialog', { name: 'Downloads' })).getByRole('button', { name: 'Close' });
    close.focus();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    unlock(backend);
    toast().focus();
    act(() => vi.advanceTimersByTime(6_000));
    expect(screen.queryByText('Achievement unlocked')).toBeNull();
    expect(document.activeElement).toBe(close);

    fireEvent.click(close);
    act(() => (document.activeElement as HTMLElement | null)?.blur());
    unlock(backend);
    toast().focus();
    act(() => vi.advanceTimersByTime(6_000));
    expect(document.activeElement).toBe(screen.getByRole('main'));
  });
});

describe('what the window asks again by itself', () => {
  it.each<[string, number, (backend: FakeBackend) => number]>([
    ['the running game', 20_000, (backend) => backend.callsOf('running_game').length],
    ['the notifications', 60_000, (backend) => askedFor(backend, '/notifications?limit=15')],
    ['the unread messages', 120_000, (backend) => askedFor(backend, '/messages/unread')],
  ])('asks for %s every %i ms', async (_what, every, asked) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { backend } = await open();
    await waitFor(() => expect(asked(backend)).toBe(1));
    act(() => vi.advanceTimersByTime(every - 1));
    expect(asked(backend)).toBe(1);
    act(() => vi.advanceTimersByTime(1));
    // The interval starts the fetch; the command goes out once the query client's
    // batch runs, which a loaded machine may put after this line.
    await waitFor(() => expect(asked(backend)).toBe(2));
  });

  it('reads the public information again only when it is 300 s old and the window regains focus', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { backend, client } = await open();
    await waitFor(() => expect(client.getQueryState(['public', 'info'])?.status).toBe('success'));
    vi.advanceTimersByTime(299_999);
    refocus(client);
    expect(askedFor(backend, '/public/info')).toBe(1);
    vi.advanceTimersByTime(1);
    refocus(client);
    expect(askedFor(backend, '/public/info')).toBe(2);
  });
});

describe('the playing chip', () => {
  it('stops through the shared stop, refreshes all that shows the game, and stays closing until the game has ended', async () => {
    vi.useFakeTimers();
    let answer!: () => void;
    const backend = signedInBackend({
      running_game: kestrel,
      stop_game: () => new Promise<boolean>((resolve) => (answer = () => resolve(true))),
    });
    const { client, rerender } = renderWithProviders(<TopBar running={kestrel} tab="home" />);
    const shown = [['games', 'g1'], ['installed'], ['home']];
    for (const key of shown) client.setQueryData(key, {});
    // As in the window, where the top bar shows the running game of this query.
    client.setQueryData(['running'], kestrel);
    const chip = screen.getByRole('button', { name: /Kestrel/ });
    expect(chip.title).toBe('Stop Kestrel');
    expect(chip.textContent).toBe('Playing KestrelStop');

    // The query client tells its observers on a timer of its own: let it run.
    await act(async () => {
      fireEvent.click(chip);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(backend.callsOf('stop_game').map((c) => c.args)).toEqual([{ gameId: 'g1' }]);
    expect(chip.className).toBe('playing-chip is-stopping');
    expect((chip as HTMLButtonElement).disabled).toBe(true);
    expect(chip.title).toBe('Closing…');
    expect(chip.querySelector('.playing-chip-label')!.textContent).toBe('Closing Kestrel…');

    // The running game, which the chip watches, is asked for again at once.
    const runningAsked = backend.callsOf('running_game').length;
    await act(async () => {
      answer();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shown.filter((key) => !client.getQueryState(key)?.isInvalidated)).toEqual([]);
    expect(backend.callsOf('running_game').length).toBeGreaterThan(runningAsked);
    // The forced end may take a while yet: the chip waits for the game to end.
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(chip.title).toBe('Closing…');
    expect((chip as HTMLButtonElement).disabled).toBe(true);

    // The game has ended, as the running game's query says (the one every Stop reads).
    act(() => void client.setQueryData(['running'], null));
    rerender(<TopBar running={null} tab="home" />);
    expect(screen.queryByRole('button', { name: /Kestrel/ })).toBeNull();
    // The next run of the same game offers Stop again.
    const next = { ...kestrel, sessionId: 's2' };
    act(() => void client.setQueryData(['running'], next));
    rerender(<TopBar running={next} tab="home" />);
    expect(screen.getByRole('button', { name: /Kestrel/ }).title).toBe('Stop Kestrel');
  });

  it('keeps the keyboard in the top bar while the game closes and once it has gone', async () => {
    // As the window does: the focus falls off a control that turns disabled.
    const stopDropping = dropFocusFromDisabled();
    try {
      const stopped = deferred<boolean>();
      signedInBackend({ stop_game: () => stopped.promise });
      const { rerender } = renderWithProviders(<TopBar running={kestrel} tab="home" />);
      const chip = screen.getByRole('button', { name: /Kestrel/ });
      chip.focus();
      fireEvent.click(chip);
      await waitFor(() => expect((chip as HTMLButtonElement).disabled).toBe(true));
      const bell = screen.getByRole('button', { name: /^Notifications/ });
      await waitFor(() => expect(document.activeElement).toBe(bell));
      stopped.resolve(true);
      rerender(<TopBar running={null} tab="home" />);
      expect(chip.isConnected).toBe(false);
      expect(document.activeElement).toBe(bell);
    } finally {
      stopDropping();
    }
  });

  it('offers Stop again and says why when the stop fails', async () => {
    signedInBackend().fail('stop_game', 'No game is running');
    renderWithClient(<PlayingChip game={kestrel} />);
    fireEvent.click(screen.getByRole('button'));
    expect((await screen.findByRole('alert')).textContent).toBe('No game is running');
    const chip = screen.getByRole('button');
    expect(chip.title).toBe('Stop Kestrel');
    expect((chip as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('Stop, wherever it is pressed', () => {
  const kestrelGame = gameSummary('g1', 'Kestrel');
  type Where = 'the top bar' | 'the Library card' | 'the drawer' | 'the game menu';

  // The game running, its card in the Library and its drawer open: four Stops at once.
  async function openEverywhere() {
    const stopped = deferred<boolean>();
    const backend = signedInBackend({
      running_game: kestrel,
      list_installed: [installedGame('g1', 'Kestrel')],
      stop_game: () => stopped.promise,
      api_get: ({ path }) => {
        if (String(path).startsWith('/games?')) return { items: [kestrelGame], total: 1 };
        if (path === '/games/g1') return kestrelGame;
        return {};
      },
    });
    const { container } = renderWithProviders(<AppShell />);
    fireEvent.click(await screen.findByRole('button', { name: /^Library/ }));
    const card = (await screen.findByRole('button', { name: 'Open Kestrel' })).closest('.game-card') as HTMLElement;
    await within(card).findByRole('button', { name: 'Stop' });
    fireEvent.click(within(card).getByRole('button', { name: 'Open Kestrel' }));
    const drawer = await screen.findByRole('dialog', { name: 'Kestrel' });
    await within(drawer).findByRole('button', { name: 'Stop' });
    const chip = () => container.querySelector<HTMLButtonElement>('.playing-chip')!;
    const menuStop = () => {
      fireEvent.contextMenu(card, { clientX: 40, clientY: 50 });
      return within(screen.getByRole('menu', { name: 'Actions for Kestrel' })).getByRole('menuitem', { name: /^Stop/ });
    };
    const stops: Record<Where, () => HTMLElement> = {
      'the top bar': chip,
      'the Library card': () => within(card).getByRole('button', { name: 'Stop' }),
      'the drawer': () => within(drawer).getByRole('button', { name: /^(Stop|Closing…)$/ }),
      'the game menu': menuStop,
    };
    return { backend, stopped, stops, chip, card, drawer };
  }

  it.each<Where>(['the top bar', 'the Library card', 'the drawer', 'the game menu'])(
    'pressed in %s, reads “Closing…” and is disabled in every place at once',
    async (where) => {
      const { backend, stopped, stops, chip, card, drawer } = await openEverywhere();
      fireEvent.click(stops[where]());
      await waitFor(() => expect(backend.callsOf('stop_game')).toHaveLength(1));
      if (screen.queryByRole('menu')) fireEvent.keyDown(document.activeElement!, { key: 'Escape' });

      await waitFor(() => expect(chip().disabled).toBe(true));
      expect(chip().title).toBe('Closing…');
      expect((within(card).getByRole('button', { name: 'Stop' }) as HTMLButtonElement).disabled).toBe(true);
      const inDrawer = within(drawer).getByRole('button', { name: 'Closing…' }) as HTMLButtonElement;
      expect(inDrawer.disabled).toBe(true);
      const inMenu = stops['the game menu']();
      expect(inMenu.getAttribute('aria-disabled')).toBe('true');
      fireEvent.click(inMenu);
      // Still closing once the stop has answered, until the run has ended.
      await act(async () => stopped.resolve(true));
      expect(chip().disabled).toBe(true);
      expect(inDrawer.disabled).toBe(true);
      expect(backend.callsOf('stop_game')).toHaveLength(1);
    },
  );
});

