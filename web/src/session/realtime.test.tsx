import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor } from '@testing-library/react';
import type { QueryKey } from '@tanstack/react-query';
import { useRealtime } from './RealtimeProvider';
import { useSession } from './SessionProvider';
import { pushMessageRefreshes } from './pushMessages';
import { setAchievementDetector } from '../achievements/detect';
import { signedOutBackend } from '../test/fakeBackend';
import { renderWithProviders, testQueryClient } from '../test/render';

function Probe() {
  const { connected, lastAchievement, dismissAchievement } = useRealtime();
  const { session, signOut } = useSession();
  const name = (lastAchievement?.achievement as { name?: string } | undefined)?.name;
  return (
    <div>
      <span data-testid="connected">{String(connected)}</span>
      <span data-testid="toast">{name ?? ''}</span>
      <span data-testid="who">{session?.username ?? ''}</span>
      <button onClick={dismissAchievement}>dismiss</button>
      <button onClick={() => void signOut()}>out</button>
    </div>
  );
}

const text = (id: string) => screen.getByTestId(id).textContent;

async function start(extra: Record<string, unknown> = {}) {
  const backend = signedOutBackend({
    current_session: { userId: 'u1', username: 'ann', role: 'user' },
    verify_session: { id: 'u1', username: 'ann', role: 'user' },
    sign_out: null,
    ...extra,
  });
  const client = testQueryClient();
  const invalidated: QueryKey[] = [];
  const original = client.invalidateQueries.bind(client);
  client.invalidateQueries = ((filters?: { queryKey?: QueryKey }) => {
    if (filters?.queryKey) invalidated.push(filters.queryKey);
    return original(filters);
  }) as typeof client.invalidateQueries;
  renderWithProviders(<Probe />, client);
  await waitFor(() => expect(text('who')).toBe('ann'));
  return { backend, client, invalidated };
}

afterEach(() => {
  vi.useRealTimers();
  setAchievementDetector(async () => undefined);
});

describe('push channel state', () => {
  it('reads the connected flag at start', async () => {
    await start({ realtime_connected: true });
    await waitFor(() => expect(text('connected')).toBe('true'));
  });

  it('does not show a reconnect within 5 s as a loss, and shows the loss after 6 s', async () => {
    const { backend } = await start();
    vi.useFakeTimers();
    act(() => backend.emit('realtime://connected'));
    act(() => backend.emit('realtime://disconnected'));
    act(() => vi.advanceTimersByTime(5_000));
    act(() => backend.emit('realtime://connected'));
    act(() => vi.advanceTimersByTime(10_000));
    expect(text('connected')).toBe('true');

    act(() => backend.emit('realtime://disconnected'));
    act(() => vi.advanceTimersByTime(5_999));
    expect(text('connected')).toBe('true');
    act(() => vi.advanceTimersByTime(1));
    expect(text('connected')).toBe('false');
  });

  it('forgets the connection at sign-out', async () => {
    const { backend } = await start();
    act(() => backend.emit('realtime://connected'));
    expect(text('connected')).toBe('true');
    act(() => screen.getByText('out').click());
    await waitFor(() => expect([text('who'), text('connected')]).toEqual(['', 'false']));
  });
});

describe('achievement toast', () => {
  const achievement = (name: string) => ({ type: 'achievement', achievement: { name } });

  it('keeps the toast until 6 s after the latest achievement and shows that one', async () => {
    const { backend, invalidated } = await start();
    vi.useFakeTimers();
    act(() => backend.emit('realtime://event', achievement('First blood')));
    expect(text('toast')).toBe('First blood');
    expect(invalidated).toContainEqual(['achievements']);
    act(() => vi.advanceTimersByTime(4_000));
    act(() => backend.emit('realtime://event', achievement('Marathon')));
    act(() => vi.advanceTimersByTime(5_999));
    expect(text('toast')).toBe('Marathon');
    act(() => vi.advanceTimersByTime(1));
    expect(text('toast')).toBe('');
  });

  it('dismisses at once', async () => {
    const { backend } = await start();
    act(() => backend.emit('realtime://event', achievement('Speedrun')));
    act(() => screen.getByText('dismiss').click());
    expect(text('toast')).toBe('');
  });
});

describe('push messages', () => {
  it.each<[string, Record<string, unknown>, QueryKey[]]>([
    ['presence', { type: 'presence' }, [['friends'], ['home']]],
    ['activity', { type: 'activity' }, [['home']]],
    ['notification', { type: 'notification' }, [['notifications']]],
    ['friend-request', { type: 'friend-request' }, [['friends'], ['notifications']]],
    ['achievement', { type: 'achievement', achievement: { name: 'x' } }, [['achievements']]],
    [
      'message',
      { type: 'message', message: { conversationId: 'c7' } },
      [['messages', 'thread', 'c7'], ['messages', 'conversations'], ['messages', 'unread']],
    ],
    ['message-removed', { type: 'message-removed', conversationId: 'c7' }, [['messages', 'thread', 'c7']]],
    ['conversation', { type: 'conversation' }, [['messages', 'conversations']]],
    ['an unknown type', { type: 'weather' }, []],
    ['no type', {}, []],
  ])('%s refreshes its keys', (_label, message, expected) => {
    expect(pushMessageRefreshes(message)).toEqual(expected);
  });

  it('refreshes cached entries by prefix when a message arrives', async () => {
    const { backend, client } = await start();
    client.setQueryData(['friends', 'list'], []);
    client.setQueryData(['friends', 'requests'], []);
    client.setQueryData(['home'], {});
    client.setQueryData(['installed'], []);
    act(() => backend.emit('realtime://event', { type: 'presence' }));
    const stale = (key: QueryKey) => client.getQueryState(key)?.isInvalidated;
    expect([stale(['friends', 'list']), stale(['friends', 'requests']), stale(['home']), stale(['installed'])]).toEqual([
      true,
      true,
      true,
      false,
    ]);
  });

  it('writes pushed reactions into a cached thread without asking the server', async () => {
    const { backend, client } = await start();
    const thread = { title: 'raid', messages: [{ id: 'm1', reactions: [] }, { id: 'm2', reactions: [] }] };
    client.setQueryData(['messages', 'thread', 'c1'], thread);
    const calls = backend.calls.length;
    const reactions = [{ emoji: '🎉', count: 2, mine: false }];
    act(() => backend.emit('realtime://event', { type: 'message-reactions', conversationId: 'c1', messageId: 'm2', reactions }));
    expect(client.getQueryData(['messages', 'thread', 'c1'])).toEqual({
      title: 'raid',
      messages: [{ id: 'm1', reactions: [] }, { id: 'm2', reactions }],
    });

    act(() => backend.emit('realtime://event', { type: 'message-reactions', conversationId: 'c9', messageId: 'm1', reactions }));
    expect(client.getQueryData(['messages', 'thread', 'c9'])).toBeUndefined();
    expect(backend.calls.length).toBe(calls);
  });
});

describe('end of play', () => {
  it('refreshes home, games and running, then looks for achievements of that game', async () => {
    const detector = vi.fn(async () => {
      throw new Error('rules unreadable');
    });
    setAchievementDetector(detector);
    const { backend, client, invalidated } = await start();
    act(() => backend.emit('play://ended', { gameId: 'g5', seconds: 600 }));
    expect(invalidated).toEqual(expect.arrayContaining([['home'], ['games'], ['running']]));
    expect(detector).toHaveBeenCalledWith('g5', client);

    act(() => backend.emit('play://ended', { seconds: 5 }));
    expect(detector).toHaveBeenCalledTimes(1);
  });
});
