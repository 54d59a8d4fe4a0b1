// The feed's pure decisions: what the composer may send, how an attachment is
// uploaded, and how a reaction changes a post's counts.
import type { Post } from './model';

export type FeedScope = 'friends' | 'everyone' | 'mine';

export const FEED_SCOPES: ReadonlyArray<{ id: FeedScope; label: string }> = [
  { id: 'friends', label: 'Friends' },
  { id: 'everyone', label: 'Everyone' },
  { id: 'mine', label: 'Mine' },
];

export const ATTACH_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'webm'];

/** A post needs words or an attachment, and only one send runs at a time. */
export function canPost(text: string, attachmentCount: number, sending: boolean): boolean {
  return !sending && (text.trim() !== '' || attachmentCount > 0);
}

/** Clips are told apart by their file name alone, as the picker's filter does. */
export function uploadKindFor(path: string): 'clip' | 'image' {
  return /\.(mp4|webm)$/i.test(path) ? 'clip' : 'image';
}

export function attachmentBadge(count: number): string {
  return `${count} attachment${count === 1 ? '' : 's'}`;
}

/** What a reaction change touches on a post. */
export type ReactionState = Pick<Post, 'reactions' | 'myReaction'>;

/**
 * The post as it reads once `reaction` (a name, or null to take one's own back)
 * replaces the member's own one. Setting what is already set changes nothing, so
 * a change applied over an answer that already holds it stays right.
 */
export function applyReaction(state: ReactionState, reaction: string | null): ReactionState {
  if (state.myReaction === reaction) return state;
  const reactions = { ...(state.reactions ?? {}) };
  if (state.myReaction) reactions[state.myReaction] = Math.max(0, (reactions[state.myReaction] ?? 0) - 1);
  if (reaction) reactions[reaction] = (reactions[reaction] ?? 0) + 1;
  return { reactions, myReaction: reaction };
}
