import type { Message } from '../lib/messageTypes';

/** A message as the server sends it; members not given are those of a plain one sent on New Year's Day 2026. */
export function message(id: string, senderId: string, extra: Partial<Message> = {}): Message {
  return {
    id,
    senderId,
    createdAt: '2026-01-01T00:00:00Z',
    body: 'hi',
    deleted: false,
    muted: false,
    replyTo: null,
    game: null,
    attachments: [],
    reactions: [],
    ...extra,
  };
}
