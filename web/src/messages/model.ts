// The messages screen's pure decisions: titles, reactions, how a thread is laid out,
// and the small text rules of the composer.
import type { Conversation, Message, Reaction } from '../lib/messageTypes';

export const MESSAGE_EMOJI = ['👍', '❤️', '😂', '🎉', '😮', '😢'] as const;
export const BODY_MAX = 4000;
export const TITLE_MAX = 80;
export const MEDIA_MAX = 6;

export function conversationTitle(conversation: Conversation, userId: string | null | undefined): string {
  if (conversation.title) return conversation.title;
  // Those who left still name the conversation: it was theirs too.
  const others = conversation.members.filter((m) => m.userId !== userId);
  if (others.length === 0) return 'Just you';
  if (conversation.kind !== 'group') return others[0]!.displayName || 'Someone';
  return others.map((m) => m.displayName).join(', ');
}

/** The user's click on one emoji, as the reactions would be once the server agrees. */
export function toggleReaction(reactions: readonly Reaction[], emoji: string): Reaction[] {
  const found = reactions.find((r) => r.emoji === emoji);
  if (!found) return [...reactions, { emoji, count: 1, mine: true }];
  if (found.mine) {
    if (found.count <= 1) return reactions.filter((r) => r !== found);
    return reactions.map((r) => (r === found ? { ...r, count: r.count - 1, mine: false } : r));
  }
  return reactions.map((r) => (r === found ? { ...r, count: r.count + 1, mine: true } : r));
}

export type ThreadItem =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'message'; key: string; message: Message; first: boolean; last: boolean };

/** Messages of one sender this close together read as one run: one avatar, one name. */
export const RUN_GAP_MS = 5 * 60_000;

const dayOf = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};

export function dayLabel(ms: number, now: number = Date.now()): string {
  const today = new Date(now);
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  const day = new Date(ms);
  const start = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  // Rounded: a day with a clock change is an hour shorter or longer.
  const daysAgo = Math.round((midnight - start) / 86_400_000);
  if (daysAgo === 0) return 'Today';
  if (daysAgo === 1) return 'Yesterday';
  const sameYear = day.getFullYear() === today.getFullYear();
  return day.toLocaleDateString(undefined, {
    weekday: daysAgo > 0 && daysAgo < 7 ? 'long' : undefined,
    day: 'numeric',
    month: 'long',
    year: sameYear ? undefined : 'numeric',
  });
}

/**
 * The thread as drawn: a separator before the first message of each day, and each
 * message marked as the first or last of its sender's run (same sender, same day,
 * at most `RUN_GAP_MS` after the one before).
 */
export function threadItems(messages: readonly Message[], now: number = Date.now()): ThreadItem[] {
  const items: ThreadItem[] = [];
  let lastDay: string | null = null;
  let previous: { item: Extract<ThreadItem, { kind: 'message' }>; at: number } | null = null;
  for (const message of messages) {
    const parsed = Date.parse(message.createdAt);
    const at: number = Number.isFinite(parsed) ? parsed : (previous?.at ?? now);
    const day = dayOf(at);
    if (day !== lastDay) {
      items.push({ kind: 'day', key: `day-${day}`, label: dayLabel(at, now) });
      lastDay = day;
      if (previous) previous.item.last = true;
      previous = null;
    }
    const continues: boolean =
      previous !== null && previous.item.message.senderId === message.senderId && at - previous.at <= RUN_GAP_MS;
    if (previous && !continues) previous.item.last = true;
    const item: Extract<ThreadItem, { kind: 'message' }> = { kind: 'message', key: message.id, message, first: !continues, last: false };
    items.push(item);
    previous = { item, at };
  }
  if (previous) previous.item.last = true;
  return items;
}

/** The reply banner's excerpt: white space folded, the first 80 characters. */
export function replyExcerpt(body: string | null | undefined): string {
  const text = (body ?? '').replace(/\s+/g, ' ').trim();
  return text ? Array.from(text).slice(0, 80).join('') : 'an attachment';
}

export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export const uploadKindOf = (path: string) => (/\.(mp4|webm|m4v)$/i.test(path) ? 'clip' : 'image');

/** Standard Base64 of the bytes, converted in slices so a large picture does not overflow the call stack. */
export function toBase64(bytes: Uint8Array): string {
  const SLICE = 32_768;
  let binary = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(binary);
}

/** The shared game's muted line: year and genres, or a stand-in when there are neither. */
export function gameLine(game: { releaseYear?: number | string | null; genres?: string[] | null }): string {
  const parts = [game.releaseYear ? String(game.releaseYear) : '', ...(game.genres ?? [])].filter(Boolean);
  return parts.length ? parts.join(' · ') : 'In the archive';
}
