import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { signedInBackend, type Handlers } from '../test/fakeBackend';
import { gameSummary } from '../test/games';
import { renderWithProviders } from '../test/render';
import { StoreTab } from './StoreTab';

const owned = gameSummary('g-1', 'Lanterns of Vell');
const other = gameSummary('g-2', 'Kestrel Run', { inLibrary: false });
const soon = gameSummary('g-3', 'Starfarer', { inLibrary: false, availability: 'coming-soon' });

function open(games: unknown = { items: [owned, other, soon], total: 3 }, extra: Handlers = {}) {
  const backend = signedInBackend({
    api_get: ({ path }) => {
      if (String(path).startsWith('/games?')) return games;
      if (path === '/games/filters') {
        return { genres: Array.from({ length: 30 }, (_, i) => ({ value: `Genre ${i + 1}`, count: 30 - i })) };
      }
      return [];
    },
    ...extra,
  });
  const view = renderWithProviders(<StoreTab onOpenGame={vi.fn()} onOpenGameId={vi.fn()} />);
  return { backend, ...view };
}

const cardOf = async (title: string) => (await screen.findByRole('button', { name: `Open ${title}` })).closest('.game-card') as HTMLElement;

describe('the Store', () => {
  it('counts the matches, or says how many it left out', async () => {
    open();
    expect(await screen.findByText('3 games')).toBeTruthy();
  });

  it('counts a single match as one game', async () => {
    open({ items: [owned], total: 1 });
    expect(await screen.findByText('1 game')).toBeTruthy();
  });

  it('says when the archive holds more than the page', async () => {
    open({ items: [owned, other], total: 512 });
    expect(await screen.findByText('Showing 2 of 512. Search to narrow the list.')).toBeTruthy();
  });

  it('adds a game at once and takes it back when the server refuses', async () => {
    let refuse!: (text: string) => void;
    const { backend } = open(undefined, { api_post: () => new Promise((_resolve, reject) => (refuse = reject)) });
    const card = await cardOf('Kestrel Run');
    expect((within(await cardOf('Lanterns of Vell')).getByRole('button', { name: 'In library' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(card).getByRole('button', { name: 'Add to library' }));
    await waitFor(() => expect(within(card).getByRole('button', { name: 'In library' })).toBeTruthy());
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/games/g-2/library' }]);
    refuse('That needs a connection to the server.');
    expect((await screen.findByRole('alert')).textContent).toBe('That needs a connection to the server.');
    await waitFor(() => expect(within(card).getByRole('button', { name: 'Add to library' })).toBeTruthy());
  });

  it('shows the first 24 genres under Filters and asks for the chosen one', async () => {
    const { backend } = open();
    await cardOf('Kestrel Run');
    expect(screen.queryByRole('group', { name: 'Genres' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Filters' }));
    const chips = await screen.findByRole('group', { name: 'Genres' });
    expect(within(chips).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'All genres',
      ...Array.from({ length: 24 }, (_, i) => `Genre ${i + 1} ${30 - i}`),
    ]);
    fireEvent.click(within(chips).getByRole('button', { name: /^Genre 2 / }));
    await waitFor(() =>
      expect(backend.callsOf('api_get').map((c) => c.args!.path)).toContain('/games?genre=Genre+2&sort=added&order=desc&limit=120'),
    );
  });

  it('offers to request what it does not have', async () => {
    const { backend } = open({ items: [], total: 0 }, { api_post: { created: true, title: 'Quiet Harbour' } });
    expect(await screen.findByRole('heading', { name: 'Nothing matches' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Request a game' }));
    // The Requests tab's own dialog: it asks, and shows what others asked for.
    const dialog = screen.getByRole('dialog', { name: 'Request a game' });
    expect(await within(dialog).findByText('Nothing here yet')).toBeTruthy();
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Game title' }), { target: { value: 'Quiet Harbour' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send request' }));
    expect(await within(dialog).findByText('Asked for Quiet Harbour.')).toBeTruthy();
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/requests', body: { title: 'Quiet Harbour', note: null } }]);
  });

  it('menus a game as one not installed: Install or Coming soon, never Play', async () => {
    open();
    fireEvent.contextMenu(await cardOf('Lanterns of Vell'));
    const items = () => screen.getAllByRole('menuitem').map((i) => i.textContent);
    expect(items().slice(0, 2)).toEqual(['Install', 'View details']);
    expect(items()).not.toContain('Play');
    expect(items()).not.toContain('Open install folder');
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
    fireEvent.contextMenu(await cardOf('Starfarer'));
    expect(screen.getByRole('menuitem', { name: 'Coming soon' }).title).toBe('Not ready to install yet');
  });
});
