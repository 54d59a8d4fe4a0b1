// Reactions show at once and reach the server one click at a time, in the order clicked.
import type { QueryClient } from '@tanstack/react-query';
import { listOrNull, memberOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { toggleReaction } from './model';
import type { Reaction, Thread } from '../lib/messageTypes';

interface Click {
  messageId: string;
  emoji: string;
  /** The message's reactions just before this click changed them. */
  before: Reaction[];
  cancelled: boolean;
}

function setReactions(client: QueryClient, conversationId: string, messageId: string, reactions: Reaction[]) {
  client.setQueryData<Thread>(keys.thread(conversationId), (thread) =>
    thread
      ? { ...thread, messages: thread.messages.map((m) => (m.id === messageId ? { ...m, reactions } : m)) }
      : thread,
  );
}

/**
 * One queue per open thread. A failed click puts that message's reactions back as they
 * were before it, and the clicks on the same message queued after it are dropped: they
 * were made on top of what has just been undone.
 */
export function createReactionQueue(client: QueryClient, conversationId: string) {
  const clicks: Click[] = [];
  let running = false;

  const pendingOn = (messageId: string) => clicks.some((c) => !c.cancelled && c.messageId === messageId);

  async function drain() {
    if (running) return;
    running = true;
    while (clicks.length) {
      const click = clicks[0]!;
      if (!click.cancelled) {
        try {
          const answer = await commands.post(`/messages/${encodeURIComponent(click.messageId)}/reactions`, {
            emoji: click.emoji,
          });
          clicks.shift();
          const reactions = listOrNull<Reaction>(memberOf(answer, 'reactions'));
          // A later click on this message is already drawn; its own answer will settle it.
          if (reactions && !pendingOn(click.messageId)) setReactions(client, conversationId, click.messageId, reactions);
          continue;
        } catch {
          for (const later of clicks) if (later.messageId === click.messageId) later.cancelled = true;
          setReactions(client, conversationId, click.messageId, click.before);
        }
      }
      clicks.shift();
    }
    running = false;
  }

  return {
    react(messageId: string, emoji: string) {
      const key = keys.thread(conversationId);
      // A refetch under way would draw the old reactions over this click.
      void client.cancelQueries({ queryKey: key });
      const message = client.getQueryData<Thread>(key)?.messages.find((m) => m.id === messageId);
      if (!message) return;
      const before = message.reactions ?? [];
      setReactions(client, conversationId, messageId, toggleReaction(before, emoji));
      clicks.push({ messageId, emoji, before, cancelled: false });
      void drain();
    },
  };
}
