import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { listOf, memberOf, recordOf } from '../lib/answers';
import { keys } from '../lib/keys';
import type { Reaction, Thread } from '../lib/messageTypes';

/** One server push message; only `type` and the members named below are read. */
export interface PushMessage {
  type?: unknown;
  [member: string]: unknown;
}

/** The cached thread a message names; none when it names no conversation. */
function threadKeys(conversationId: unknown): QueryKey[] {
  return typeof conversationId === 'string' || typeof conversationId === 'number' ? [keys.thread(conversationId)] : [];
}

/** The cache keys a push message refreshes, by its `type`. */
export function pushMessageRefreshes(message: PushMessage): QueryKey[] {
  switch (message.type) {
    case 'presence':
      return [keys.friends, keys.home];
    case 'activity':
      return [keys.home];
    case 'notification':
      return [keys.notifications];
    case 'friend-request':
      return [keys.friends, keys.notifications];
    case 'achievement':
      return [keys.achievementsAll];
    case 'message':
      return [...threadKeys(memberOf(message.message, 'conversationId')), keys.conversations, keys.unreadMessages];
    case 'message-removed':
      return threadKeys(message.conversationId);
    case 'conversation':
      return [keys.conversations];
    default:
      return [];
  }
}

/** Writes pushed reactions into a cached thread without asking the server. */
export function applyPushedReactions(client: QueryClient, message: PushMessage): void {
  const [key] = threadKeys(message.conversationId);
  if (!key) return;
  const cached = client.getQueryData<Thread>(key);
  if (!cached) return;
  client.setQueryData<Thread>(key, {
    ...cached,
    messages: cached.messages.map((entry) =>
      entry.id === message.messageId ? { ...entry, reactions: listOf<Reaction>(message.reactions) } : entry,
    ),
  });
}

/**
 * Reacts to one push message: refreshes what it concerns and answers the
 * message when it announces an achievement.
 */
export function handlePushMessage(client: QueryClient, payload: unknown): PushMessage | null {
  const message = recordOf(payload) as PushMessage | null;
  if (!message) return null;
  if (message.type === 'message-reactions') {
    applyPushedReactions(client, message);
    return null;
  }
  for (const queryKey of pushMessageRefreshes(message)) void client.invalidateQueries({ queryKey });
  return message.type === 'achievement' ? message : null;
}
