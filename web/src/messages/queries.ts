// The messages cache: its reads, and paging back through a long thread.
import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { listIn } from '../lib/answers';
import { commands } from '../lib/commands';
import { queryString } from '../lib/format';
import { keys } from '../lib/keys';
import type { GameSummary } from '../lib/games';
import type { Conversation, Message, Thread } from '../lib/messageTypes';

export const THREAD_PAGE = 100;


export const conversationPath = (id: string) => `/messages/conversations/${encodeURIComponent(id)}`;

export const conversationsQuery = () =>
  queryOptions({
    queryKey: keys.conversations,
    queryFn: async () => listIn<Conversation>(await commands.get('/messages/conversations'), 'conversations'),
  });

async function fetchPage(id: string, before?: string): Promise<Message[]> {
  const path = `${conversationPath(id)}/messages${queryString({ limit: THREAD_PAGE, before })}`;
  return listIn<Message>(await commands.get(path), 'messages');
}

/**
 * Older messages that were paged in before stay in front of a fresh newest page, so a
 * refresh (a pushed message, a send) does not throw the reader back to the end. When
 * the fresh page no longer meets what was cached, only the fresh page is kept.
 */
export function mergeNewest(cached: Thread | undefined, fresh: Message[]): Thread {
  if (!cached || fresh.length < THREAD_PAGE) return { messages: fresh, complete: fresh.length < THREAD_PAGE };
  const at = fresh.length ? cached.messages.findIndex((m) => m.id === fresh[0]!.id) : -1;
  if (at <= 0) return { messages: fresh, complete: at === 0 ? cached.complete : false };
  return { messages: [...cached.messages.slice(0, at), ...fresh], complete: cached.complete };
}

export const threadQuery = (client: QueryClient, id: string | null) =>
  queryOptions({
    queryKey: keys.thread(id ?? ''),
    queryFn: async (): Promise<Thread> =>
      mergeNewest(client.getQueryData<Thread>(keys.thread(id!)), await fetchPage(id!)),
    enabled: !!id,
  });

/** Fetches the page before the oldest cached message; answers how many were added. */
export async function loadOlder(client: QueryClient, id: string): Promise<number> {
  const key = keys.thread(id);
  const cached = client.getQueryData<Thread>(key);
  const oldest = cached?.messages[0];
  if (!cached || !oldest || cached.complete) return 0;
  const page = await fetchPage(id, oldest.id);
  const now = client.getQueryData<Thread>(key);
  if (!now || now.messages[0]?.id !== oldest.id) return 0;
  const known = new Set(now.messages.map((m) => m.id));
  const older = page.filter((m) => !known.has(m.id));
  client.setQueryData<Thread>(key, {
    messages: [...older, ...now.messages],
    // A server that does not page back answers the newest again: nothing is older.
    complete: older.length === 0 || page.length < THREAD_PAGE,
  });
  return older.length;
}

export const shareGamesQuery = (text: string) =>
  queryOptions({
    queryKey: keys.shareGames(text),
    queryFn: async () => {
      const path = `/games${queryString({ search: text, sort: 'rating', order: 'desc', limit: 24 })}`;
      return listIn<GameSummary>(await commands.get(path), 'items');
    },
  });
