import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { keys } from '../lib/keys';
import { ANN_SESSION, signedInBackend, type FakeBackend } from '../test/fakeBackend';
import { renderWithProviders } from '../test/render';
import { useSession } from '../session/SessionProvider';
import { MessagesScreen } from './MessagesScreen';
import type { Conversation, Message, Thread } from '../lib/messageTypes';
import { deferred } from '../test/deferred';
import { dropFocusFromDisabled } from '../test/focus';
import { message } from '../test/messages';

const ruth = { userId: 'u-ruth', username: 'ruth', displayName: 'Ruth', avatarUrl: null, leftAt: null };
const ann = { userId: ANN_SESSION.userId, username: 'ann', displayName: 'Ann', avatarUrl: null, leftAt: null };
const conversation: Conversation = {
  id: 'cv-1',
  kind: 'direct',
  title: null,
  members: [ann, ruth],
  lastMessagePreview: 'Wait for the bell',
  unreadCount: 0,
};

const THREAD = '/messages/conversations/cv-1/messages?limit=100';

function open(messages: Message[], extra: Parameters<typeof signedInBackend>[0] = {}, { strict = false } = {}) {
  const backend = signedInBackend(extra, {
    '/messages/conversations': { conversations: [conversation] },
    [THREAD]: { messages },
  });
  const screenUi = <MessagesScreen onOpenProfile={() => undefined} />;
  const view = renderWithProviders(strict ? <StrictMode>{screenUi}</StrictMode> : screenUi);
  return { backend, ...view };
}

const posts = (backend: FakeBackend, path: string) =>
  backend.callsOf('api_post').filter((call) => call.args?.path === path);

beforeEach(() => {
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:preview-${++n}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  vi.restoreAllMocks();
});

function pasteImage(box: HTMLElement, bytes = [137, 80, 78, 71]) {
  const file = new File([new Uint8Array(bytes)], 'shot.png', { type: 'image/png' });
  fireEvent.paste(box, { clipboardData: { items: [{ kind: 'file', type: 'image/png', getAsFile: () => file }] } });
}

describe('sending', () => {
  it('clears the composer at once and, when the send fails, gives the text and the picture back with the reason', async () => {
    const answer = deferred();
    const { backend } = open([message('m1', 'u-ruth', { body: 'Wait for the bell' })], {
      upload_media_bytes: { id: 'media-1' },
      api_post: () => answer.promise,
    });
    const box = (await screen.findByRole('textbox', { name: 'Message' })) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: '  See this  ' } });
    pasteImage(box);
    await screen.findByText('Pasted image');
    fireEvent.keyDown(box, { key: 'Enter' });

    expect(box.value).toBe('');
    await waitFor(() => expect(posts(backend, '/messages/conversations/cv-1/messages')).toHaveLength(1));
    expect(screen.queryByText('Pasted image')).toBeNull();
    expect(backend.callsOf('upload_media_bytes')[0]!.args).toEqual({ data: 'iVBORw==', contentType: 'image/png', kind: 'image' });
    expect(posts(backend, '/messages/conversations/cv-1/messages')[0]!.args!.body).toEqual({
      body: 'See this',
      mediaIds: ['media-1'],
      replyToId: null,
      gameId: null,
    });

    answer.reject('That message is too long.');
    expect((await screen.findByRole('alert')).textContent).toBe('That message is too long.');
    expect(box.value).toBe('See this');
    expect(screen.getByText('Pasted image')).toBeTruthy();
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
  });

  it('forgets a draft whose send failed after its thread closed when the member signs out', async () => {
    const answer = deferred();
    const olek = { ...ruth, userId: 'u-olek', username: 'olek', displayName: 'Olek' };
    const other: Conversation = { ...conversation, id: 'cv-2', members: [ann, olek], lastMessagePreview: null };
    signedInBackend({ api_post: () => answer.promise, sign_out: null }, {
      '/messages/conversations': { conversations: [conversation, other] },
      [THREAD]: { messages: [message('m1', 'u-ruth', { body: 'Wait for the bell' })] },
      '/messages/conversations/cv-2/messages?limit=100': { messages: [] },
    });
    function Window() {
      const { session, signOut, setSession } = useSession();
      return (
        <>
          <button type="button" onClick={() => void signOut()}>Sign out</button>
          <button type="button" onClick={() => setSession(ANN_SESSION)}>Sign in</button>
          {session ? <MessagesScreen onOpenProfile={() => undefined} /> : null}
        </>
      );
    }
    renderWithProviders(<Window />);
    const composer = async () => (await screen.findByRole('textbox', { name: 'Message' })) as HTMLTextAreaElement;
    fireEvent.change(await composer(), { target: { value: 'Left behind' } });
    fireEvent.keyDown(await composer(), { key: 'Enter' });
    fireEvent.click(await screen.findByRole('button', { name: /^Olek/ }));
    answer.reject('Network error: offline');
    expect((await screen.findByRole('alert')).textContent).toBe('Network error: offline');

    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Message' })).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    fireEvent.click(await screen.findByRole('button', { name: /^Ruth/ }));
    // The preview and, once the thread is drawn, the message itself.
    await waitFor(() => expect(screen.getAllByText('Wait for the bell')).toHaveLength(2));
    expect((await composer()).value).toBe('');
  });

  it('sends a lone pasted picture with an empty body, as a reply, and ends the reply', async () => {
    const { backend } = open([message('m1', 'u-ruth', { body: 'Show me\n  the   tower' })], {
      upload_media_bytes: { id: 'media-9' },
      api_post: {},
    });
    fireEvent.contextMenu(await screen.findByText(/Show me/));
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Reply' }));
    expect(screen.getByText(/Replying to/).textContent).toBe('Replying to Ruth: Show me the tower');
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);

    pasteImage(screen.getByRole('textbox', { name: 'Message' }));
    await screen.findByText('Pasted image');
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    await waitFor(() => expect(screen.queryByText(/Replying to/)).toBeNull());
    expect(posts(backend, '/messages/conversations/cv-1/messages')[0]!.args!.body).toEqual({
      body: '',
      mediaIds: ['media-9'],
      replyToId: 'm1',
      gameId: null,
    });
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:preview-1');
  });

  // StrictMode runs each effect, its cleanup and the effect again, as React may
  // do whenever it keeps a component's state across a remount.
  it('ends the reply once sent when the thread\'s effects have run twice', async () => {
    const { backend } = open([message('m1', 'u-ruth', { body: 'Wait for the bell' })], { api_post: {} }, { strict: true });
    fireEvent.contextMenu(await screen.findByText('Wait for the bell', { selector: '.thread *' }));
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Reply' }));
    const box = screen.getByRole('textbox', { name: 'Message' });
    fireEvent.change(box, { target: { value: 'Ringing it now' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(posts(backend, '/messages/conversations/cv-1/messages')).toHaveLength(1));
    expect(posts(backend, '/messages/conversations/cv-1/messages')[0]!.args!.body).toMatchObject({ replyToId: 'm1' });
    await waitFor(() => expect(screen.queryByText(/Replying to/)).toBeNull());
  });
});

describe('the focus', () => {
  it('goes to the message box on Reply, and stays there after Send', async () => {
    const stopDropping = dropFocusFromDisabled();
    try {
      open([message('m1', 'u-ruth', { body: 'Wait for the bell' })], { api_post: {} });
      await screen.findByText('Wait for the bell', { selector: '.thread *' });
      const actions = screen.getByRole('button', { name: 'Message actions' });
      actions.focus();
      fireEvent.click(actions);
      fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Reply' }));
      const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
      await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
      expect(document.activeElement).toBe(box);

      fireEvent.change(box, { target: { value: 'Ringing it now' } });
      const send = screen.getByRole('button', { name: 'Send' });
      send.focus();
      fireEvent.click(send);
      await waitFor(() => expect(box.value).toBe(''));
      await waitFor(() => expect(screen.queryByText(/Replying to/)).toBeNull());
      expect(document.activeElement).toBe(box);
    } finally {
      stopDropping();
    }
  });
});

describe('reactions', () => {
  const reactionPosts = (backend: FakeBackend) =>
    backend.callsOf('api_post').filter((call) => String(call.args?.path).endsWith('/reactions'));
  const chip = (name: string) => screen.getByRole('button', { name });

  async function twoQuickClicks(second: () => Promise<void>) {
    const answers = [deferred(), deferred()];
    let n = 0;
    const thread = [message('m1', 'u-ruth', { body: 'Saturday?', reactions: [{ emoji: '🎉', count: 1, mine: false }] })];
    const view = open(thread, { api_post: () => answers[n++]!.promise });
    await screen.findByText('Saturday?');
    fireEvent.click(chip('🎉 1'));
    await second();
    return { ...view, answers };
  }

  const cached = (client: ReturnType<typeof open>['client']) =>
    client.getQueryData<Thread>(keys.thread('cv-1'))!.messages[0]!.reactions;

  it('sends one change per click, in order, each after the last was answered', async () => {
    const { backend, answers, client } = await twoQuickClicks(async () => {
      fireEvent.contextMenu(screen.getByText('Saturday?'));
      fireEvent.click(screen.getByRole('menuitemcheckbox', { name: 'React with 😮' }));
    });
    expect((await screen.findByRole('button', { name: '😮 1' })).getAttribute('aria-pressed')).toBe('true');
    expect(chip('🎉 2').getAttribute('aria-pressed')).toBe('true');
    expect(chip('😮 1').getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect(reactionPosts(backend)).toHaveLength(1));
    expect(reactionPosts(backend)[0]!.args!.body).toEqual({ emoji: '🎉' });

    answers[0]!.resolve({ reactions: [{ emoji: '🎉', count: 2, mine: true }] });
    await waitFor(() => expect(reactionPosts(backend)).toHaveLength(2));
    expect(reactionPosts(backend)[1]!.args!.body).toEqual({ emoji: '😮' });
    // The first answer does not take away the second click while it is on its way.
    expect(screen.getByRole('button', { name: '😮 1' })).toBeTruthy();

    answers[1]!.resolve({ reactions: [{ emoji: '🎉', count: 2, mine: true }, { emoji: '😮', count: 4, mine: true }] });
    await screen.findByRole('button', { name: '😮 4' });
    expect(cached(client)).toEqual([
      { emoji: '🎉', count: 2, mine: true },
      { emoji: '😮', count: 4, mine: true },
    ]);
  });

  it('puts the reactions back exactly when a click fails, and drops the click made on top of it', async () => {
    const { backend, answers, client } = await twoQuickClicks(async () => {
      fireEvent.click(await screen.findByRole('button', { name: '🎉 2' }));
    });
    // Given, then taken back: on screen it is as before.
    expect((await screen.findByRole('button', { name: '🎉 1' })).getAttribute('aria-pressed')).toBe('false');
    await waitFor(() => expect(reactionPosts(backend)).toHaveLength(1));
    answers[0]!.reject('Network error: the line dropped');
    await waitFor(() => expect(cached(client)).toEqual([{ emoji: '🎉', count: 1, mine: false }]));
    expect(reactionPosts(backend)).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('withdrawing', () => {
  it('asks first, and withdraws only on a yes', async () => {
    const { backend } = open([message('m1', ANN_SESSION.userId, { body: 'Oops, wrong chat' })], { api_delete: {} });
    const withdraw = () => {
      fireEvent.contextMenu(screen.getByText('Oops, wrong chat'));
      fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Delete' }));
      return screen.getByRole('dialog', { name: 'Withdraw message' });
    };
    await screen.findByText('Oops, wrong chat');
    fireEvent.click(within(withdraw()).getByRole('button', { name: 'Cancel' }));
    expect(backend.callsOf('api_delete')).toHaveLength(0);
    const dialog = withdraw();
    expect(dialog.textContent).toContain('Withdraw this message? Anybody who already read it still has.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Withdraw' }));
    await waitFor(() => expect(backend.callsOf('api_delete').map((c) => c.args?.path)).toEqual(['/messages/m1']));
  });
});

describe('the message menu by keyboard', () => {
  it('opens from the message\'s own button and reaches the reactions and every entry by keys', async () => {
    open([message('m1', ANN_SESSION.userId, { body: 'Only words here', reactions: [{ emoji: '👍', count: 1, mine: true }] })], {
      api_post: { reactions: [] },
    });
    await screen.findByText('Only words here');
    const actions = screen.getByRole('button', { name: 'Message actions' });
    expect(actions.getAttribute('aria-haspopup')).toBe('menu');
    actions.focus();
    fireEvent.click(actions);
    const menu = screen.getByRole('menu', { name: 'Message actions' });
    const focused = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;
    expect(within(menu).getAllByRole('menuitem').map((e) => e.textContent)).toEqual(['Reply', 'Copy text', 'Delete']);
    expect(focused()).toBe('Reply');
    // Up from the first entry is the row of reactions, walked with Left and Right.
    fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(focused()).toBe('React with 👍');
    expect(within(menu).getByRole('menuitemcheckbox', { name: 'React with 👍' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.keyDown(menu, { key: 'ArrowRight' });
    expect(focused()).toBe('React with ❤️');
    fireEvent.keyDown(menu, { key: 'ArrowLeft' });
    fireEvent.keyDown(menu, { key: 'ArrowLeft' });
    expect(focused()).toBe('React with 😢');
    // Tab goes between the reactions and the entries, and the menu stays.
    fireEvent.keyDown(menu, { key: 'Tab' });
    expect(focused()).toBe('Reply');
    fireEvent.keyDown(menu, { key: 'Tab', shiftKey: true });
    expect(focused()).toBe('React with 👍');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    fireEvent.keyDown(menu, { key: 'End' });
    expect(focused()).toBe('Delete');
    fireEvent.keyDown(menu, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(document.activeElement).toBe(actions);
  });
});
