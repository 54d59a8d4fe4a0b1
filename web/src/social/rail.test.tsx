import { describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/react';
import { FriendsRail } from './FriendsRail';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import type { Person } from './types';

const friend = (userId: string, displayName: string, presence: string, playingGameTitle: string | null = null) => ({
  profile: { userId, username: userId, displayName, avatarUrl: null, presence, playingGameTitle } satisfies Person,
  sharedGameCount: 0,
});

const friends = [
  friend('u-1', 'Ilse', 'offline'),
  friend('u-2', 'Ruth', 'in-game', 'Lanterns'),
  friend('u-3', 'Marek', 'offline'),
  friend('u-4', 'Ossian', 'away'),
  friend('u-5', 'Tam', 'online'),
  friend('u-6', 'Vera', 'in-game'),
];

function start(collapsed: boolean, list: unknown = friends) {
  signedInBackend({}, { '/friends': list });
  const seen = { toggled: 0, social: 0, opened: [] as string[] };
  renderWithClient(
    <FriendsRail
      collapsed={collapsed}
      onToggle={() => seen.toggled++}
      onOpenSocial={() => seen.social++}
      onOpenProfile={(id) => seen.opened.push(id)}
    />,
  );
  return seen;
}

describe('friends rail', () => {
  it('lists the online friends first, then the offline ones under a divider, each opening the profile', async () => {
    const seen = start(false);
    const rail = await screen.findByRole('complementary', { name: 'Friends' });
    // Everyone counted online reads as on: in a game, away or online.
    await within(rail).findByText('4 online');
    const items = [...rail.querySelectorAll('li')];
    expect(items.map((li) => li.querySelector('.rail-friend-text')?.textContent ?? li.textContent)).toEqual([
      'RuthLanterns',
      'OssianAway',
      'TamOnline',
      'VeraIn a game',
      'Offline — 2',
      'IlseOffline',
      'MarekOffline',
    ]);
    expect(items.map((li) => li.querySelector('.rail-friend')?.classList.contains('offline'))).toEqual([
      false, false, false, false, undefined, true, true,
    ]);
    fireEvent.click(within(rail).getByTitle('Marek'));
    fireEvent.click(within(rail).getByRole('button', { name: 'Hide friends list' }));
    expect(seen).toEqual({ toggled: 1, social: 0, opened: ['u-3'] });
  });

  it('sends a member without friends to Social', async () => {
    const seen = start(false, []);
    fireEvent.click(await screen.findByRole('button', { name: 'No friends yet — find someone in Social.' }));
    expect(seen.social).toBe(1);
  });

  it('collapsed, badges the number online and says it in its name', async () => {
    const seen = start(true);
    const show = await screen.findByRole('button', { name: 'Show friends list, 4 online' });
    expect(within(show).getByText('4')).toBeTruthy();
    fireEvent.click(show);
    expect(seen.toggled).toBe(1);
  });
});
