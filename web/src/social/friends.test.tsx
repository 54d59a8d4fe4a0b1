import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FriendsView, friendLine } from './FriendsView';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient, untilInvalidated } from '../test/render';
import type { Person } from './types';

const person = (userId: string, displayName: string, extra: Partial<Person> = {}): Person => ({
  userId,
  username: userId.replace('u-', ''),
  displayName,
  avatarUrl: null,
  presence: 'offline',
  playingGameTitle: null,
  ...extra,
});

const ruth = person('u-ruth', 'Ruth Kessel', { presence: 'in-game', playingGameTitle: 'Lanterns' });
const marek = person('u-marek', 'Marek Vos');
const ilse = person('u-ilse', 'Ilse');

const paths = {
  '/friends': [{ profile: ruth, sharedGameCount: 2 }],
  '/friends/requests': { incoming: [{ profile: marek, requestedAt: new Date().toISOString() }], outgoing: [{ profile: ilse }] },
  '/account/discord/neighbours': {
    neighbours: [
      { userId: 'u-marek', username: 'marek', avatarUrl: null, discordUsername: 'marek#1' },
      { userId: 'u-ilse', username: 'ilse', avatarUrl: null, discordUsername: null },
      { userId: 'u-ruth', username: 'ruth', avatarUrl: null, discordUsername: null },
      { userId: 'u-tam', username: 'tam', avatarUrl: null, discordUsername: null },
    ],
  },
  '/profiles?query=ta': [person('u-tam', 'Tam')],
  '/profiles?query=zz': [],
};

function start(extra = {}) {
  const backend = signedInBackend({ api_post: { ok: true }, api_delete: { ok: true }, ...extra }, paths);
  const opened: string[] = [];
  const view = renderWithClient(<FriendsView onOpenProfile={(id) => opened.push(id)} />);
  return { backend, opened, ...view };
}

const gets = (backend: ReturnType<typeof signedInBackend>) => backend.callsOf('api_get').map((c) => c.args!.path);
const search = () => screen.getByRole('searchbox', { name: 'Find someone' });

describe('friends view', () => {
  it('shows requests, friends and only the Discord neighbours not yet known; answers requests', async () => {
    const { backend, client, opened } = start();
    const requests = await screen.findByRole('region', { name: 'Friend requests' });
    expect(within(requests).getByText(/^asked /)).toBeTruthy();
    const friends = await screen.findByRole('region', { name: 'Friends' });
    expect(within(friends).getByText('Playing Lanterns · 2 games in common')).toBeTruthy();
    const discord = await screen.findByRole('region', { name: 'From your Discord' });
    expect(within(discord).getAllByRole('listitem').map((li) => li.textContent)).toEqual([expect.stringContaining('tam')]);
    expect(within(discord).getByText('In your Discord')).toBeTruthy();

    fireEvent.click(within(friends).getByRole('button', { name: /^Ruth Kessel/ }));
    expect(opened).toEqual(['u-ruth']);

    const refreshed = untilInvalidated(client, ['friends', 'list']);
    fireEvent.click(within(requests).getByRole('button', { name: 'Accept Marek Vos' }));
    await refreshed;
    fireEvent.click(within(requests).getByRole('button', { name: 'Decline Marek Vos' }));
    await waitFor(() => expect(backend.callsOf('api_delete').map((c) => c.args!.path)).toEqual(['/friends/u-marek']));
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/friends/u-marek/accept' }]);
  });

  it('removes a friend only after a yes to the question', async () => {
    const { backend } = start();
    const remove = await screen.findByRole('button', { name: 'Remove Ruth Kessel' });
    fireEvent.click(remove);
    expect(screen.getByText('Remove Ruth Kessel from your friends?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Remove Ruth Kessel from your friends?')).toBeNull();
    expect(backend.callsOf('api_delete')).toHaveLength(0);

    fireEvent.click(remove);
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByText('Remove Ruth Kessel from your friends?')).toBeNull());
    expect(backend.callsOf('api_delete').map((c) => c.args!.path)).toEqual(['/friends/u-ruth']);
  });

  it('searches from two characters; asking clears the search, a refusal shows in the error line', async () => {
    const { backend } = start();
    await screen.findByRole('region', { name: 'Friends' });
    fireEvent.change(search(), { target: { value: 't' } });
    expect(screen.queryByRole('region', { name: 'Search results' })).toBeNull();
    fireEvent.change(search(), { target: { value: 'zz' } });
    expect(await screen.findByText('Nobody by that name.')).toBeTruthy();
    fireEvent.change(search(), { target: { value: 'ta' } });
    const results = await screen.findByRole('region', { name: 'Search results' });
    await within(results).findByText('@tam');
    expect(gets(backend).filter((p) => String(p).startsWith('/profiles'))).toEqual(['/profiles?query=zz', '/profiles?query=ta']);

    backend.fail('api_post', 'You already asked them.');
    fireEvent.click(within(results).getByRole('button', { name: 'Add Tam' }));
    expect((await screen.findByRole('alert')).textContent).toBe('You already asked them.');
    expect(search()).toHaveProperty('value', 'ta');

    backend.set({ api_post: { ok: true, status: 'pending' } });
    fireEvent.click(within(results).getByRole('button', { name: 'Add Tam' }));
    await waitFor(() => expect(search()).toHaveProperty('value', ''));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([
      { path: '/friends/requests', body: { userId: 'u-tam' } },
      { path: '/friends/requests', body: { userId: 'u-tam' } },
    ]);
  });

  it('keeps the keyboard in the view as an answered request goes: the next request, then the next section', async () => {
    const tove = person('u-tove', 'Tove Lind');
    let incoming = [marek, tove];
    const backend = signedInBackend({ api_post: { ok: true }, api_delete: { ok: true } }, paths);
    backend.set({
      api_get: ({ path }) =>
        path === '/friends/requests'
          ? { incoming: incoming.map((profile) => ({ profile, requestedAt: new Date().toISOString() })), outgoing: [] }
          : (paths as Record<string, unknown>)[String(path)] ?? {},
    });
    renderWithClient(<FriendsView onOpenProfile={() => {}} />);
    const requests = await screen.findByRole('region', { name: 'Friend requests' });
    const answer = async (name: string, userId: string) => {
      const button = within(requests).getByRole('button', { name });
      button.focus();
      incoming = incoming.filter((profile) => profile.userId !== userId);
      fireEvent.click(button);
      await waitFor(() => expect(button.isConnected).toBe(false));
    };

    await answer('Accept Marek Vos', 'u-marek');
    await waitFor(() => expect(document.activeElement).toBe(within(requests).getByRole('button', { name: /^Tove Lind/ })));
    await answer('Decline Tove Lind', 'u-tove');
    const next = screen.getByRole('region', { name: 'From your Discord' });
    await waitFor(() => expect(document.activeElement).toBe(within(next).getAllByRole('button')[0]));
  });

  it('shows the empty state without friends', async () => {
    signedInBackend({}, { '/friends': [], '/friends/requests': { incoming: [], outgoing: [] }, '/account/discord/neighbours': { neighbours: [] } });
    renderWithClient(<FriendsView onOpenProfile={() => {}} />);
    expect(await screen.findByText('No friends yet')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Friend requests' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'From your Discord' })).toBeNull();
  });
});

describe('friend status line', () => {
  it.each([
    [{ presence: 'in-game', playingGameTitle: 'Lanterns' }, 0, 'Playing Lanterns'],
    [{ presence: 'in-game', playingGameTitle: null }, 1, 'In a game · 1 game in common'],
    [{ presence: 'online' }, 3, 'Online · 3 games in common'],
    [{ presence: 'away' }, 0, 'Away'],
    [{ presence: 'offline' }, 0, 'Offline'],
  ])('%o with %i shared reads %s', (extra, sharedGameCount, text) => {
    expect(friendLine({ profile: person('u-x', 'X', extra as Partial<Person>), sharedGameCount })).toBe(text);
  });
});
