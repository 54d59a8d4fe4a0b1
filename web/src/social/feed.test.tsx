import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import { uploadKindFor } from './feed';
import { spanOf } from './windowing';
import { FeedView } from './FeedView';
import type { Post } from './model';
import { deferred } from '../test/deferred';
import { dropFocusFromDisabled } from '../test/focus';

const FRIENDS = '/feed?scope=friends&limit=30';
const EVERYONE = '/feed?scope=everyone&limit=30';
const hourAgo = new Date(Date.now() - 3_600_000).toISOString();

const post = (over: Partial<Post> = {}): Post => ({
  id: 'p-1', author: { userId: 'u-ruth', displayName: 'Ruth Kessel', avatarUrl: null }, createdAt: hourAgo, editedAt: null,
  visibility: 'friends', canEdit: false, title: null, body: 'Low tide at the market.', media: [], game: null,
  reactions: { like: 2 }, myReaction: null, commentCount: 0, ...over,
});

const postButton = () => screen.getByRole('button', { name: 'Post' }) as HTMLButtonElement;
const writeBox = () => screen.getByRole('textbox', { name: 'Write a post' });

describe('post composer', () => {
  it('sends only with text or an attachment, keeps attachments when one upload fails, and clears after posting', async () => {
    const uploads = [deferred<{ id: string }>(), deferred<{ id: string }>(), deferred<{ id: string }>()];
    const picks = ['/shots/Run.MP4', '/shots/market.png', '/shots/broken.webp'];
    const backend = signedInBackend(
      {
        'plugin:dialog|open': () => picks.shift() ?? null,
        upload_media: () => uploads[backend.callsOf('upload_media').length - 1]!.promise,
        api_post: { id: 'p-new' },
      },
      { [FRIENDS]: [], [EVERYONE]: [] },
    );
    const { client } = renderWithClient(<FeedView onOpenProfile={() => undefined} />);
    expect(await screen.findByText('Posts from you and your friends appear here. Add someone from the Friends tab.')).toBeTruthy();
    expect(postButton().disabled).toBe(true);
    fireEvent.change(writeBox(), { target: { value: '  \n ' } });
    expect(postButton().disabled).toBe(true);
    fireEvent.change(writeBox(), { target: { value: '' } });

    fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    const uploading = await screen.findByRole('button', { name: 'Uploading…' });
    expect((uploading as HTMLButtonElement).disabled).toBe(true);
    expect(backend.callsOf('plugin:dialog|open')[0]!.args).toEqual({
      options: expect.objectContaining({ filters: [{ name: 'Screenshots and clips', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'webm'] }] }),
    });
    uploads[0]!.resolve({ id: 'm-1' });
    expect(await screen.findByText('1 attachment')).toBeTruthy();
    expect(postButton().disabled).toBe(false);

    fireEvent.click(await screen.findByRole('button', { name: 'Attach' }));
    uploads[1]!.resolve({ id: 'm-2' });
    expect(await screen.findByText('2 attachments')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Attach' }));
    uploads[2]!.reject('That kind of file cannot be attached here.');
    expect((await screen.findByRole('alert')).textContent).toBe('That kind of file cannot be attached here.');
    expect(screen.getByText('2 attachments')).toBeTruthy();
    expect(backend.callsOf('upload_media').map((c) => c.args)).toEqual([
      { filePath: '/shots/Run.MP4', kind: 'clip' },
      { filePath: '/shots/market.png', kind: 'image' },
      { filePath: '/shots/broken.webp', kind: 'image' },
    ]);

    const visibility = screen.getByRole('combobox', { name: 'Who can see this' }) as HTMLSelectElement;
    expect(visibility.value).toBe('friends');
    fireEvent.change(visibility, { target: { value: 'public' } });
    const invalidated = vi.spyOn(client, 'invalidateQueries');
    fireEvent.click(postButton());
    await waitFor(() => expect(screen.queryByText('2 attachments')).toBeNull());
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([
      { path: '/posts', body: { body: '', visibility: 'public', mediaIds: ['m-1', 'm-2'] } },
    ]);
    expect(postButton().disabled).toBe(true);
    expect(visibility.value).toBe('public');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual(expect.arrayContaining([['feed'], ['home']]));
  });

  it('leaves the keyboard in the text box after posting from the button', async () => {
    signedInBackend({ api_post: { id: 'p-new' } }, { [FRIENDS]: [], [EVERYONE]: [] });
    const stopDropping = dropFocusFromDisabled();
    try {
      renderWithClient(<FeedView onOpenProfile={() => undefined} />);
      fireEvent.change(writeBox(), { target: { value: 'Low tide again' } });
      postButton().focus();
      fireEvent.click(postButton());
      await waitFor(() => expect((writeBox() as HTMLTextAreaElement).value).toBe(''));
      expect(document.activeElement).toBe(writeBox());
    } finally {
      stopDropping();
    }
  });

  it('uploads a pasted picture as bytes and shows a refused post in the error line', async () => {
    const backend = signedInBackend(
      { upload_media_bytes: { id: 'm-9' }, api_post: () => Promise.reject('Write something or attach a screenshot or clip') },
      { [FRIENDS]: [] },
    );
    renderWithClient(<FeedView onOpenProfile={() => undefined} />);
    const picture = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'paste.png', { type: 'image/png' });
    fireEvent.paste(writeBox(), { clipboardData: { files: [picture], types: ['Files'] } });
    expect(await screen.findByText('1 attachment')).toBeTruthy();
    expect(backend.callsOf('upload_media_bytes').map((c) => c.args)).toEqual([{ data: 'iVBORw==', contentType: 'image/png', kind: 'image' }]);
    fireEvent.click(postButton());
    expect((await screen.findByRole('alert')).textContent).toBe('Write something or attach a screenshot or clip');
    expect(screen.getByText('1 attachment')).toBeTruthy();
  });

  it.each([
    ['/a/b/run.mp4', 'clip'],
    ['C:\\clips\\RUN.WebM', 'clip'],
    ['/a/mp4', 'image'],
    ['/a/run.mp4.png', 'image'],
    ['/a/shot.gif', 'image'],
  ])('uploads %s as %s', (path, kind) => {
    expect(uploadKindFor(path)).toBe(kind);
  });
});

describe('feed', () => {
  it('shows each scope with its own empty text and draws the posts with their media', async () => {
    const withMedia = post({
      media: [
        { id: 'm-1', kind: 'image', url: '/media/a.png', thumbnailUrl: '/media/a-thumb.png' },
        { id: 'm-2', kind: 'clip', url: '/media/b.mp4', thumbnailUrl: null },
      ],
    });
    const comments = [{ id: 'c-1', author: { userId: 'u-bram', displayName: 'Bram Oakes', avatarUrl: null }, body: 'Route: <i>here</i> https://maps.example/tide', createdAt: hourAgo }];
    signedInBackend(
      { image_url: ({ path }) => `http://archive.test${String(path)}` },
      { [FRIENDS]: [withMedia], [EVERYONE]: [], '/feed?scope=mine&limit=30': [], '/posts/p-1/comments': comments },
    );
    const opened: string[] = [];
    renderWithClient(<FeedView onOpenProfile={(id) => opened.push(id)} />);
    const card = (await screen.findByText('Low tide at the market.')).closest('article') as HTMLElement;
    fireEvent.click(card.querySelector('.post-card-author')!);
    expect(opened).toEqual(['u-ruth']);
    expect(card.querySelector('.post-media.multi')).toBeTruthy();
    fireEvent.click(await within(card).findByRole('button', { name: 'Open this clip full screen' }));
    const viewer = await screen.findByRole('dialog', { name: 'Ruth Kessel — clip 2' });
    expect(within(viewer).getByRole('button', { name: 'Ruth Kessel — screenshot 1' })).toBeTruthy();
    fireEvent.click(within(viewer).getByRole('button', { name: 'Close' }));

    // Comments are text too, with only web addresses as buttons.
    fireEvent.click(within(card).getByRole('button', { name: 'Comments (0)' }));
    const comment = (await within(card).findByText(/Route:/)).closest('.comment') as HTMLElement;
    expect(comment.textContent).toContain('Route: <i>here</i> https://maps.example/tide');
    expect(within(comment).getAllByRole('button').map((b) => b.textContent)).toEqual(['https://maps.example/tide']);

    fireEvent.click(screen.getByRole('tab', { name: 'Everyone' }));
    expect(await screen.findByText('Be the first to post something.')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Mine' }));
    expect(await screen.findByText('Be the first to post something.')).toBeTruthy();
  });
});

describe('deleting a post', () => {
  it.each([
    ['removes it after a yes and refreshes the feed', () => ({ ok: true }), null],
    ['closes the question and says why when the archive refuses', () => Promise.reject('Only the author can change that post.'), 'Only the author can change that post.'],
  ])('%s', async (_name, answer, error) => {
    const backend = signedInBackend({ api_delete: answer }, { [FRIENDS]: [post({ canEdit: true })] });
    const { client } = renderWithClient(<FeedView onOpenProfile={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete post' }));
    const ask = screen.getByRole('dialog', { name: 'Delete post?' });
    expect(within(ask).getByText('This removes it for everyone, along with its comments and reactions. This cannot be undone.')).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(backend.callsOf('api_delete')).toHaveLength(0);

    const invalidated = vi.spyOn(client, 'invalidateQueries');
    fireEvent.click(screen.getByRole('button', { name: 'Delete post' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Delete post?' })).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Delete post?' })).toBeNull());
    expect(backend.callsOf('api_delete').map((c) => c.args)).toEqual([{ path: '/posts/p-1' }]);
    if (error) {
      expect((await screen.findByRole('alert')).textContent).toBe(error);
    } else {
      expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual(expect.arrayContaining([['feed'], ['home']]));
      expect(screen.queryByRole('alert')).toBeNull();
    }
  });
});

describe('reactions', () => {
  it('send one change per click in order, show each at once, and undo exactly the one refused', async () => {
    let server = post();
    const answers = [deferred(), deferred(), deferred()];
    const backend = signedInBackend({
      api_get: ({ path }) => (path === FRIENDS ? [server] : {}),
      api_put: () => answers[backend.callsOf('api_put').length - 1]!.promise,
    });
    renderWithClient(<FeedView onOpenProfile={() => undefined} />);
    const puts = () => backend.callsOf('api_put').map((c) => c.args);

    fireEvent.click(await screen.findByRole('button', { name: 'like 2' }));
    expect(screen.getByRole('button', { name: 'like 3' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'React' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'fire' }));
    expect(screen.getByRole('button', { name: 'like 2' }).getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByRole('button', { name: 'fire 1' }).getAttribute('aria-pressed')).toBe('true');
    // The second waits for the first to be answered.
    await waitFor(() => expect(puts()).toHaveLength(1));
    expect(puts()[0]).toEqual({ path: '/posts/p-1/reaction', body: { reaction: 'like' } });

    server = post({ reactions: { like: 3 }, myReaction: 'like' });
    answers[0]!.resolve({});
    await waitFor(() => expect(puts()).toHaveLength(2));
    expect(puts()[1]).toEqual({ path: '/posts/p-1/reaction', body: { reaction: 'fire' } });
    answers[1]!.reject('Reactions are closed for now.');
    expect((await screen.findByRole('alert')).textContent).toBe('Reactions are closed for now.');
    expect(screen.getByRole('button', { name: 'like 3' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByRole('button', { name: /^fire/ })).toBeNull();

    // Clicking one's own reaction takes it back.
    fireEvent.click(screen.getByRole('button', { name: 'like 3' }));
    await waitFor(() => expect(puts()).toHaveLength(3));
    expect(puts()[2]).toEqual({ path: '/posts/p-1/reaction', body: { reaction: null } });
    expect(screen.getByRole('button', { name: 'like 2' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('show only reactions with a count or one’s own', async () => {
    signedInBackend({}, { [FRIENDS]: [post({ reactions: { like: 0, love: 0, fire: 4 }, myReaction: 'love' })] });
    renderWithClient(<FeedView onOpenProfile={() => undefined} />);
    const foot = (await screen.findByRole('button', { name: 'fire 4' })).closest('footer') as HTMLElement;
    expect(within(foot).getAllByRole('button', { pressed: undefined }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'love 0',
      'fire 4',
      'React',
      'Comments (0)',
    ]);
  });
});

describe('the reaction menu', () => {
  it('takes the focus, moves with the arrows, and closes on Escape, Tab and a press outside', async () => {
    signedInBackend({ api_put: {} }, { [FRIENDS]: [post()] });
    renderWithClient(<FeedView onOpenProfile={() => undefined} />);
    const plus = await screen.findByRole('button', { name: 'React' });
    const focused = () => document.activeElement?.getAttribute('aria-label');
    const openMenu = () => {
      plus.focus();
      fireEvent.click(plus);
      return screen.getByRole('menu', { name: 'Reactions' });
    };
    let menu = openMenu();
    expect(plus.getAttribute('aria-expanded')).toBe('true');
    expect(focused()).toBe('like');
    fireEvent.keyDown(menu, { key: 'ArrowRight' });
    expect(focused()).toBe('love');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(focused()).toBe('fire');
    fireEvent.keyDown(menu, { key: 'ArrowLeft' });
    fireEvent.keyDown(menu, { key: 'ArrowLeft' });
    fireEvent.keyDown(menu, { key: 'ArrowLeft' });
    expect(focused()).toBe('sad');
    fireEvent.keyDown(menu, { key: 'Home' });
    expect(focused()).toBe('like');
    fireEvent.keyDown(menu, { key: 'End' });
    expect(focused()).toBe('sad');
    fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(plus);

    menu = openMenu();
    fireEvent.keyDown(menu, { key: 'Tab' });
    expect(screen.queryByRole('menu')).toBeNull();
    openMenu();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    // A press on the menu itself chooses, it does not close first.
    openMenu();
    fireEvent.pointerDown(screen.getByRole('menuitem', { name: 'wow' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'wow' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(await screen.findByRole('button', { name: 'wow 1' })).toBeTruthy();
  });
});

describe('drawing only the posts on screen', () => {
  it.each([
    // heights, band from..to -> drawn span (gap 10)
    [[100, 100, 100, 100], 0, 150, { start: 0, end: 2 }],
    [[100, 100, 100, 100], 215, 225, { start: 2, end: 3 }],
    [[100, 300, 100], 105, 110, { start: 1, end: 2 }],
    [[100, 100], 500, 900, { start: 2, end: 2 }],
    [[], 0, 500, { start: 0, end: 0 }],
  ])('%j between %i and %i draws %j', (heights, from, to, span) => {
    expect(spanOf(heights, 10, from, to)).toEqual(span);
  });
});
