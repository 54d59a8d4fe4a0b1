import { useState } from 'react';
import clsx from 'clsx';
import { useMutation } from '@tanstack/react-query';
import { MessageSquare, Pencil, Plus, X } from 'lucide-react';
import { commands } from '../lib/commands';
import { ConfirmDialog } from '../lib/components/blocks';
import { Avatar } from '../lib/components/media';
import { formatRelativeTime } from '../lib/format';
import { CommentList } from './CommentList';
import { EditPostDialog } from './EditPostDialog';
import { LinkedText } from './LinkedText';
import { REACTIONS, type Post } from './model';
import { PostMedia } from './PostMedia';
import { useReactions } from './useReactions';

export interface PostCardProps {
  post: Post;
  /** May answer a promise that settles once the refreshed post is in. */
  onRefresh: () => unknown;
  onError: (failure: unknown) => void;
  onOpenProfile?: (userId: string) => void;
}

export function PostCard({ post, onRefresh, onError, onOpenProfile }: PostCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [commentsOpen, setCommentsOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const path = `/posts/${encodeURIComponent(post.id)}`;

  const { shown: reacted, react } = useReactions(post, onRefresh, onError);
  const remove = useMutation({
    mutationFn: () => commands.del(path),
    onSuccess: onRefresh,
    onError,
    onSettled: () => setDeleting(false),
  });

  const count = (name: string) => reacted.reactions[name] ?? 0;
  const shown = REACTIONS.filter(([name]) => count(name) > 0 || reacted.myReaction === name);
  const author = post.author;
  const byline = `${formatRelativeTime(post.createdAt)}${post.editedAt ? ' · edited' : ''}${post.visibility === 'friends' ? ' · friends only' : ''}`;

  return (
    <article className="card post-card">
      <header className="post-card-head">
        <button
          type="button"
          className="post-card-author"
          disabled={!onOpenProfile}
          onClick={() => onOpenProfile?.(author.userId)}
        >
          <Avatar url={author.avatarUrl} name={author.displayName} size={38} accent={author.accentColor} presence={author.presence} />
          <span className="post-card-byline">
            <strong>{author.displayName}</strong>
            <span className="muted small">{byline}</span>
          </span>
        </button>
        <span className="spacer" />
        {post.canEdit ? (
          <>
            <button type="button" className="icon-btn" aria-label="Edit post" title="Edit post" onClick={() => setEditing(true)}>
              <Pencil size={15} aria-hidden="true" />
            </button>
            <button type="button" className="icon-btn" aria-label="Delete post" title="Delete post" onClick={() => setDeleting(true)}>
              <X size={15} aria-hidden="true" />
            </button>
          </>
        ) : null}
      </header>
      {post.title ? <h3 className="post-card-title">{post.title}</h3> : null}
      {post.body ? <LinkedText text={post.body} className="post-body" /> : null}
      {post.media?.length ? <PostMedia media={post.media} authorName={author.displayName} /> : null}
      {post.game ? <p className="muted small">Playing {post.game.title}</p> : null}
      <footer className="post-card-foot">
        {shown.map(([name, emoji]) => (
          <button
            key={name}
            type="button"
            className={clsx('chip', reacted.myReaction === name && 'active')}
            aria-pressed={reacted.myReaction === name}
            aria-label={`${name} ${count(name)}`}
            onClick={() => react(reacted.myReaction === name ? null : name)}
          >
            {emoji} {count(name)}
          </button>
        ))}
        <span className="post-react-wrap">
          <button type="button" className="chip" aria-label="React" aria-expanded={menuOpen} onClick={() => setMenuOpen((open) => !open)}>
            <Plus size={13} aria-hidden="true" />
          </button>
          {menuOpen ? (
            <span className="post-react-menu" role="menu">
              {REACTIONS.map(([name, emoji]) => (
                <button
                  key={name}
                  type="button"
                  role="menuitem"
                  aria-label={name}
                  onClick={() => {
                    setMenuOpen(false);
                    react(name);
                  }}
                >
                  {emoji}
                </button>
              ))}
            </span>
          ) : null}
        </span>
        <button
          type="button"
          className={clsx('chip', commentsOpen && 'active')}
          aria-label={`Comments (${post.commentCount ?? 0})`}
          aria-expanded={commentsOpen}
          onClick={() => setCommentsOpen((open) => !open)}
        >
          <MessageSquare size={13} aria-hidden="true" /> {post.commentCount ?? 0}
        </button>
      </footer>
      {commentsOpen ? <CommentList postId={post.id} onRefresh={onRefresh} onError={onError} /> : null}
      {editing ? <EditPostDialog post={post} onDone={onRefresh} onError={onError} onClose={() => setEditing(false)} /> : null}
      {deleting ? (
        <ConfirmDialog
          title="Delete post?"
          message="This removes it for everyone, along with its comments and reactions. This cannot be undone."
          confirmLabel="Delete"
          pending={remove.isPending}
          onConfirm={() => remove.mutate()}
          onCancel={() => setDeleting(false)}
        />
      ) : null}
    </article>
  );
}
