// The feed: the composer, the scope, and the posts, drawn a screenful at a time.
import { useState } from 'react';
import clsx from 'clsx';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { keys } from '../lib/keys';
import { EmptyState, ErrorLine, LoadingState } from '../lib/components/blocks';
import { errorText } from '../lib/format';
import { FEED_SCOPES, type FeedScope } from './feed';
import type { Post } from './model';
import { PostCard } from './PostCard';
import { PostComposer } from './PostComposer';
import { feedQuery, socialKeys } from './queries';
import { useMeasuredWindow } from './windowing';

const POST_GAP = 12;
const POST_ESTIMATE = 260;

export function FeedView({ onOpenProfile }: { onOpenProfile: (userId: string) => void }) {
  const client = useQueryClient();
  const [scope, setScope] = useState<FeedScope>('friends');
  const [error, setError] = useState<string | null>(null);
  const feed = useQuery(feedQuery(scope));
  const posts = feed.data ?? [];
  const refresh = () =>
    Promise.all([client.invalidateQueries({ queryKey: socialKeys.feedAll }), client.invalidateQueries({ queryKey: keys.home })]);
  const showError = (failure: unknown) => setError(errorText(failure));

  return (
    <div className="feed-view">
      <PostComposer onError={showError} onStart={() => setError(null)} />
      <ErrorLine message={error} />
      <div className="segmented small" role="tablist" aria-label="Whose posts">
        {FEED_SCOPES.map((s) => (
          <button
            key={s.id}
            type="button"
            role="tab"
            aria-selected={scope === s.id}
            className={clsx('segment', scope === s.id && 'active')}
            onClick={() => setScope(s.id)}
          >
            {s.label}
          </button>
        ))}
      </div>
      {feed.isPending ? (
        <LoadingState label="Loading the feed" />
      ) : posts.length === 0 ? (
        <EmptyState
          title="Nothing here yet"
          message={
            scope === 'friends' ? 'Posts from you and your friends appear here. Add someone from the Friends tab.' : 'Be the first to post something.'
          }
        />
      ) : (
        <PostList posts={posts} onRefresh={refresh} onError={showError} onOpenProfile={onOpenProfile} />
      )}
    </div>
  );
}

function PostList({
  posts,
  onRefresh,
  onError,
  onOpenProfile,
}: {
  posts: Post[];
  onRefresh: () => unknown;
  onError: (failure: unknown) => void;
  onOpenProfile: (userId: string) => void;
}) {
  const { ref, items, paddingTop, paddingBottom } = useMeasuredWindow(posts, (post) => post.id, POST_ESTIMATE, POST_GAP);
  return (
    <div ref={ref} className="feed-list" style={{ paddingTop, paddingBottom }} aria-label="Posts" role="feed" data-count={posts.length}>
      {items.map((post) => (
        <div key={post.id} data-key={post.id} className="feed-item">
          <PostCard post={post} onRefresh={onRefresh} onError={onError} onOpenProfile={onOpenProfile} />
        </div>
      ))}
    </div>
  );
}
