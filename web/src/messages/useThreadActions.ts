// What an open thread changes on the server, each with the cache keys it refreshes.
import { useMemo, useRef } from 'react';
import { useQueryClient, type QueryKey } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { uploadKindOf } from './model';
import { conversationPath } from './queries';
import { createReactionQueue } from './reactions';
import type { Draft } from './types';

export interface ThreadActions {
  /** Uploads the attachments, then posts; answers the failure's text, or null once sent. */
  send: (draft: Draft, replyToId: string | null) => Promise<string | null>;
  share: (gameId: string, replyToId: string | null) => Promise<string | null>;
  react: (messageId: string, emoji: string) => void;
  withdraw: (messageId: string) => void;
  markRead: () => void;
  leave: (userId: string) => void;
  setMuted: (userId: string, muted: boolean) => void;
}

const ignore = () => undefined;

export function useThreadActions(conversationId: string): ThreadActions {
  const client = useQueryClient();
  const queue = useRef<ReturnType<typeof createReactionQueue> | null>(null);
  queue.current ??= createReactionQueue(client, conversationId);

  return useMemo(() => {
    const refresh = (...list: QueryKey[]) =>
      Promise.all(list.map((queryKey) => client.invalidateQueries({ queryKey }))).then(ignore, ignore);
    const thread = keys.thread(conversationId);
    const path = conversationPath(conversationId);

    const post = async (body: string, mediaIds: string[], replyToId: string | null, gameId: string | null) => {
      try {
        await commands.post(`${path}/messages`, { body, mediaIds, replyToId, gameId });
      } catch (failure) {
        return errorText(failure);
      }
      void refresh(thread, keys.conversations, keys.unreadMessages);
      return null;
    };

    return {
      async send(draft, replyToId) {
        const mediaIds: string[] = [];
        try {
          for (const filePath of draft.paths) {
            mediaIds.push((await commands.uploadMedia(filePath, uploadKindOf(filePath))).id);
          }
          for (const image of draft.pasted) {
            mediaIds.push((await commands.uploadMediaBytes(image.data, image.contentType, 'image')).id);
          }
        } catch (failure) {
          return errorText(failure);
        }
        return post(draft.text, mediaIds, replyToId, null);
      },
      share: (gameId, replyToId) => post('', [], replyToId, gameId),
      react: (messageId, emoji) => queue.current!.react(messageId, emoji),
      withdraw(messageId) {
        commands.del(`/messages/${encodeURIComponent(messageId)}`).then(
          () => refresh(thread, keys.conversations, keys.unreadMessages),
          ignore,
        );
      },
      markRead() {
        commands.post(`${path}/read`).then(() => refresh(keys.unreadMessages, keys.conversations), ignore);
      },
      leave(userId) {
        commands.del(`${path}/members/${encodeURIComponent(userId)}`).then(() => refresh(keys.conversations), ignore);
      },
      setMuted(userId, muted) {
        const target = `/messages/mutes/${encodeURIComponent(userId)}`;
        (muted ? commands.put(target) : commands.del(target)).then(() => refresh(keys.messages), ignore);
      },
    };
  }, [client, conversationId]);
}
