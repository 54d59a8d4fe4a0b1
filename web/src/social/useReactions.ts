// A post's reactions as the member sees them while their clicks travel: every click
// is one change, sent after the one before it has been answered, and shown at once.
import { useRef, useState } from 'react';
import { commands } from '../lib/commands';
import { applyReaction, type ReactionState } from './feed';
import type { Post } from './model';

interface Change {
  seq: number;
  reaction: string | null;
  done: boolean;
}

/** `onRefresh` may answer a promise that settles once the fresh post is in. */
export function useReactions(post: Post, onRefresh: () => unknown, onError: (failure: unknown) => void) {
  const [changes, setChanges] = useState<Change[]>([]);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const nextSeq = useRef(0);
  const inFlight = useRef(0);

  // What the server said, with every change not refused on top, in click order: a
  // refused change drops out and leaves the post exactly as the others make it. A
  // change applied over an answer that already holds it changes nothing.
  const base: ReactionState = { reactions: post.reactions ?? {}, myReaction: post.myReaction ?? null };
  const shown = changes.reduce((state, change) => applyReaction(state, change.reaction), base);

  const settled = () => {
    inFlight.current -= 1;
    if (inFlight.current > 0) return;
    // One refresh once the clicks have settled; the changes it covers stay shown
    // until the fresh post is in, so nothing flickers back meanwhile.
    const covered = nextSeq.current;
    const drop = () => setChanges((list) => list.filter((change) => !(change.done && change.seq < covered)));
    Promise.resolve(onRefresh()).then(drop, drop);
  };

  const react = (reaction: string | null) => {
    const seq = nextSeq.current++;
    setChanges((list) => [...list, { seq, reaction, done: false }]);
    inFlight.current += 1;
    const path = `/posts/${encodeURIComponent(post.id)}/reaction`;
    chain.current = chain.current
      .then(() => commands.put(path, { reaction }))
      .then(
        () => setChanges((list) => list.map((change) => (change.seq === seq ? { ...change, done: true } : change))),
        (failure: unknown) => {
          setChanges((list) => list.filter((change) => change.seq !== seq));
          onError(failure);
        },
      )
      .finally(settled);
  };

  return { shown, react };
}
