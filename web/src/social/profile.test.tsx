import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import { EditPostDialog } from './EditPostDialog';
import type { Post } from './model';
import { ProfileDrawer } from './ProfileDrawer';
import type { Showcase, ShowcaseProfile } from './types';

const hourAgo = new Date(Date.now() - 3_600_000).toISOString();
const post = (over: Partial<Post> = {}): Post => ({
  id: 'p-1', author: { userId: 'u-ruth', displayName: 'Ruth Kessel', avatarUrl: null }, createdAt: hourAgo, editedAt: null,
  visibility: 'friends', canEdit: true, title: null, body: 'Low tide.', media: [], game: null,
  reactions: {}, myReaction: null, commentCount: 0, ...over,
});

describe('edit dialog', () => {
  it.each([
    ['private', null, 'private'],
    ['friends', null, 'friends'],
    ['public', null, 'public'],
    ['private', 'public', 'public'],
    ['public', 'friends', 'friends'],
  ])('a %s post, with %s picked, is saved as %s', async (before, picked, saved) => {
    const backend = signedInBackend({ api_patch: {} });
    const onDone = vi.fn();
    const onClose = vi.fn();
    renderWithClient(<EditPostDialog post={post({ visibility: before })} onDone={onDone} onError={() => undefined} onClose={onClose} />);
    const text = screen.getByRole('textbox', { name: 'Edit post text' });
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    fireEvent.change(text, { target: { value: '   ' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(text, { target: { value: 'Low tide, again.' } });
    if (picked) fireEvent.change(screen.getByRole('combobox', { name: 'Who can see this' }), { target: { value: picked } });
    fireEvent.click(save);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onDone).toHaveBeenCalled();
    expect(backend.callsOf('api_patch').map((c) => c.args)).toEqual([{ path: '/posts/p-1', body: { body: 'Low tide, again.', visibility: saved } }]);
  });
});

const profile = (over: Partial<ShowcaseProfile> = {}): ShowcaseProfile => ({
  userId: 'u-ruth', username: 'ruth', displayName: 'Ruth Kessel', avatarUrl: null, presence: 'in-game', playingGameTitle: 'Lanterns of Vell',
  lastSeenAt: null, pronouns: 'she/her', tagline: 'Puzzles first', discordUsername: 'ruth#7', bannerUrl: null, bannerPosition: 30,
  isSelf: false, friendship: { status: 'accepted', outgoing: false }, canViewDetail: true, visibility: 'public', bio: 'Tides and <b>bells</b>.',
  links: [{ label: 'Blog', url: 'https://ruth.example/blog' }, { label: 'Trap', url: 'javascript:alert(1)' }],
  favoriteGame: { title: 'Lanterns of Vell', coverUrl: null }, gameCount: 1234, totalPlaySeconds: 30 * 3600, achievementCount: 12, friendCount: 3,
  createdAt: '2026-01-05T10:00:00Z', ...over,
});

const showcase = (over: Partial<ShowcaseProfile> = {}): Showcase => ({
  profile: profile(over),
  topGames: [{ game: { id: 'g-1', title: 'Harbor Lights', coverUrl: null }, totalSeconds: 5 * 3600 }],
  recentAchievements: [],
  posts: [post({ canEdit: false })],
});

function open(answer: Showcase, extra = {}) {
  const backend = signedInBackend({ api_delete: { ok: true }, api_post: { ok: true }, open_external: null, ...extra }, { '/profiles/u-ruth/showcase': answer });
  const onClose = vi.fn();
  const view = renderWithClient(<ProfileDrawer userId="u-ruth" onClose={onClose} />);
  return { backend, onClose, ...view };
}

describe('profile drawer', () => {
  it('shows the profile as text, opens only web links, and removes a friend only after a yes', async () => {
    const { backend, client, onClose } = open(showcase());
    const drawer = await screen.findByRole('dialog', { name: 'Ruth Kessel' });
    expect(within(drawer).getByText('@ruth · Playing Lanterns of Vell')).toBeTruthy();
    expect(within(drawer).getByText('Tides and <b>bells</b>.')).toBeTruthy();
    expect(drawer.querySelector('.profile-banner')!.getAttribute('style')).toContain('--banner-position: 30%');
    expect(within(drawer).getByText('1,234')).toBeTruthy();
    expect(within(drawer).getByText('30 hours')).toBeTruthy();
    expect(within(within(drawer).getByRole('region', { name: 'Most played' })).getByText('5.0 hours')).toBeTruthy();
    // Posts in the drawer open no profile.
    expect((drawer.querySelector('.post-card-author') as HTMLButtonElement).disabled).toBe(true);

    expect((within(drawer).getByRole('button', { name: /Trap/ }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(drawer).getByRole('button', { name: /Blog/ }));
    expect(backend.callsOf('open_external').map((c) => c.args)).toEqual([{ url: 'https://ruth.example/blog' }]);

    fireEvent.click(within(drawer).getByRole('button', { name: 'Remove friend' }));
    const ask = await screen.findByRole('dialog', { name: 'Remove friend' });
    expect(within(ask).getByText('Remove Ruth Kessel from your friends?')).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(backend.callsOf('api_delete')).toHaveLength(0);

    const invalidated = vi.spyOn(client, 'invalidateQueries');
    fireEvent.click(within(drawer).getByRole('button', { name: 'Remove friend' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Remove friend' })).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(backend.callsOf('api_delete').map((c) => c.args)).toEqual([{ path: '/friends/u-ruth' }]));
    await waitFor(() =>
      expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual(expect.arrayContaining([['profiles', 'u-ruth'], ['friends'], ['members']])),
    );
    fireEvent.click(within(drawer).getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [{ friendship: null }, 'Add friend', { path: '/friends/requests', body: { userId: 'u-ruth' } }],
    [{ friendship: { status: 'pending', outgoing: false } }, 'Accept request', { path: '/friends/u-ruth/accept' }],
  ])('offers the friendship action for %j', async (over, label, request) => {
    const { backend } = open(showcase(over));
    fireEvent.click(await screen.findByRole('button', { name: label }));
    await waitFor(() => expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([request]));
  });

  it('shows a request already sent as a disabled button', async () => {
    open(showcase({ friendship: { status: 'pending', outgoing: true } }));
    expect(((await screen.findByRole('button', { name: 'Request sent' })) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['private', 'This profile is private.'],
    ['friends', 'This profile is only visible to friends.'],
  ])('hides the detail of a %s profile and shows a failed request', async (visibility, text) => {
    open(showcase({ canViewDetail: false, visibility, friendship: null }), { api_post: () => Promise.reject('They do not take requests.') });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByText('Most played')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Add friend' }));
    expect((await screen.findByRole('alert')).textContent).toBe('They do not take requests.');
  });
});
