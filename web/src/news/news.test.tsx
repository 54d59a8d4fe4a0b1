import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { ANN_SESSION, signedInBackend } from '../test/fakeBackend';
import { renderWithProviders } from '../test/render';
import { splitLinks } from '../social/LinkedText';
import type { Post } from '../social/model';
import { NewsScreen } from './NewsScreen';

const NEWS = '/feed?scope=everyone&kind=announcement&limit=50';
const hourAgo = new Date(Date.now() - 3_600_000).toISOString();
const post = (over: Partial<Post>): Post => ({
  id: 'p-1', author: { userId: 'u-w', displayName: 'The Warden', avatarUrl: null }, createdAt: hourAgo, editedAt: null,
  visibility: 'public', canEdit: false, title: 'Deepwater is in', body: 'Patched.\nSee https://example.org/notes, or <b>not</b> javascript:alert(1)',
  media: [], game: null, reactions: { like: 2, fire: 0 }, myReaction: 'like', commentCount: 1, ...over,
});

function start(role: string, answer: unknown, extra = {}) {
  const session = { ...ANN_SESSION, role };
  const backend = signedInBackend(
    {
      current_session: session,
      verify_session: { id: session.userId, username: session.username, role },
      api_put: {},
      api_post: {},
      open_external: null,
      ...extra,
    },
    { [NEWS]: answer, '/posts/p-1/comments': [{ id: 'c1', author: { userId: 'u2', displayName: 'Ruth', avatarUrl: null }, body: '<i>Finally</i>', createdAt: hourAgo }] },
  );
  const onOpenProfile = vi.fn();
  const view = renderWithProviders(<NewsScreen onOpenProfile={onOpenProfile} />);
  return { backend, onOpenProfile, ...view };
}

describe('news', () => {
  it('shows announcements as text, with only web addresses as buttons to the system opener', async () => {
    const { backend } = start('user', [post({})]);
    const body = (await screen.findByText(/Patched\./)).closest('.post-body') as HTMLElement;
    expect(body.textContent).toBe('Patched.\nSee https://example.org/notes, or <b>not</b> javascript:alert(1)');
    expect(body.querySelector('b')).toBeNull();
    const links = within(body).getAllByRole('button');
    expect(links.map((l) => l.textContent)).toEqual(['https://example.org/notes']);
    fireEvent.click(links[0]!);
    expect(backend.callsOf('open_external').map((c) => c.args)).toEqual([{ url: 'https://example.org/notes' }]);
    expect(screen.queryByRole('textbox', { name: 'Title' })).toBeNull();
  });

  it.each([
    ['a plain line', [{ text: 'a plain line', href: null }]],
    ['go to http://a.example/x).', [{ text: 'go to ', href: null }, { text: 'http://a.example/x', href: 'http://a.example/x' }, { text: ').', href: null }]],
    ['file:///etc/passwd and ftp://x', [{ text: 'file:///etc/passwd and ftp://x', href: null }]],
  ])('splits %j into text and links', (text, parts) => {
    expect(splitLinks(text)).toEqual(parts);
  });

  it('takes back one’s own reaction, gives another, and refreshes the news after a comment', async () => {
    const { backend, client } = start('user', [post({})]);
    fireEvent.click(await screen.findByRole('button', { name: 'like 2' }));
    await waitFor(() => expect(backend.callsOf('api_put').map((c) => c.args)).toEqual([{ path: '/posts/p-1/reaction', body: { reaction: null } }]));
    fireEvent.click(screen.getByRole('button', { name: 'React' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'fire' }));
    await waitFor(() => expect(backend.callsOf('api_put')).toHaveLength(2));
    expect(backend.callsOf('api_put')[1]!.args).toEqual({ path: '/posts/p-1/reaction', body: { reaction: 'fire' } });
    // Shown at once, then gone again once the refreshed news (which the fake keeps as it was) is in.
    await waitFor(() => expect(screen.queryByRole('button', { name: /^fire/ })).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Comments (1)' }));
    expect(await screen.findByText('<i>Finally</i>')).toBeTruthy();
    const input = screen.getByRole('textbox', { name: 'Write a comment' });
    fireEvent.change(input, { target: { value: 'Nice' } });
    const invalidated = vi.spyOn(client, 'invalidateQueries');
    fireEvent.submit(input.closest('form')!);
    await waitFor(() => expect((input as HTMLInputElement).value).toBe(''));
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/posts/p-1/comments', body: { body: 'Nice' } }]);
    expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual(expect.arrayContaining([['news'], ['notifications'], ['comments', 'p-1']]));
  });

  it('lets an administrator announce, trimmed, and shows the refusal in the error line', async () => {
    const { backend } = start('admin', [], { api_post: () => Promise.reject('An announcement needs a title of up to 120 characters.') });
    expect(await screen.findByText('Post something above and everyone will see it here and in their notifications.')).toBeTruthy();
    const title = screen.getByRole('textbox', { name: 'Title' });
    const announce = screen.getByRole('button', { name: 'Announce' }) as HTMLButtonElement;
    expect(title.getAttribute('maxLength')).toBe('120');
    expect(screen.getByRole('textbox', { name: 'Body' }).getAttribute('maxLength')).toBe('2000');
    fireEvent.change(title, { target: { value: '   ' } });
    expect(announce.disabled).toBe(true);
    fireEvent.change(title, { target: { value: ' Sunday ' } });
    fireEvent.click(announce);
    expect((await screen.findByRole('alert')).textContent).toBe('An announcement needs a title of up to 120 characters.');
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([
      { path: '/admin/announcements', body: { title: 'Sunday', body: null, publish: true, userIds: [] } },
    ]);
    expect((title as HTMLInputElement).value).toBe(' Sunday ');

    fireEvent.change(screen.getByRole('textbox', { name: 'Body' }), { target: { value: 'b'.repeat(2001) } });
    fireEvent.click(announce);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('An announcement has at most 2000 characters.'));
    expect(backend.callsOf('api_post')).toHaveLength(1);
  });

  it('tells a member that news turns up here', async () => {
    start('user', []);
    expect(await screen.findByText('When the archive has news, it turns up here.')).toBeTruthy();
  });
});
