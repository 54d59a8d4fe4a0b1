import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import clsx from 'clsx';
import { useMutation } from '@tanstack/react-query';
import { MessageSquare, Pencil, Plus, X } from 'lucide-react';
import { commands } from '../lib/commands';
import { ConfirmDialog } from '../lib/components/blocks';
import { useFocusNextStep } from '../lib/focus';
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
  /** The level of the post's title: the feed's posts stand under the screen's heading. */
  headingLevel?: 2 | 4;
}

export function PostCard({ post, onRefresh, onError, onOpenProfile, headingLevel = 2 }: PostCardProps) {
  const Heading = `h${headingLevel}` as const;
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
      {post.title ? <Heading className="post-card-title">{post.title}</Heading> : null}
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
        <ReactionMenu open={menuOpen} onOpenChange={setMenuOpen} onPick={react} />
        <button
          type="button"
          className={clsx('chip count-chip', commentsOpen && 'active')}
          aria-label={`Comments (${post.commentCount ?? 0})`}
          aria-expanded={commentsOpen}
          data-badge={post.commentCount ?? 0}
          onClick={() => setCommentsOpen((open) => !open)}
        >
          <MessageSquare size={13} aria-hidden="true" />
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

const MENU_STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * The "+" chip and the menu of every reaction it opens: the focus moves into the menu,
 * the arrows walk it around the ends (Home and End to either end), and Escape, Tab or
 * a press outside closes it; Escape, and a reaction picked, give the focus back to the chip.
 */
function ReactionMenu({ open, onOpenChange, onPick }: { open: boolean; onOpenChange: (open: boolean) => void; onPick: (name: string) => void }) {
  const wrap = useRef<HTMLSpanElement>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLSpanElement>(null);
  const setOpen = useRef(onOpenChange);
  useEffect(() => {
    setOpen.current = onOpenChange;
  });

  // A menu that closes under the focus (a reaction picked) leaves it on the chip.
  useFocusNextStep(open, () => chip.current);
  useLayoutEffect(() => {
    if (!open) return undefined;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const onPointer = (event: PointerEvent) => {
      if (!wrap.current?.contains(event.target as Node | null)) setOpen.current(false);
    };
    document.addEventListener('pointerdown', onPointer);
    return () => document.removeEventListener('pointerdown', onPointer);
  }, [open]);

  const onKeyDown = (event: KeyboardEvent<HTMLSpanElement>) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key in MENU_STEPS) next = (at + MENU_STEPS[event.key]! + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (event.key === 'Escape') {
      // Only the menu closes, not a drawer the post is shown in.
      event.preventDefault();
      event.stopPropagation();
      onOpenChange(false);
      chip.current?.focus();
      return;
    } else if (event.key === 'Tab' || event.code === 'Tab') {
      // From the chip, so that Tab goes on to what follows it.
      chip.current?.focus();
      onOpenChange(false);
      return;
    }
    if (next === null || items.length === 0) return;
    event.preventDefault();
    items[next]!.focus();
  };

  return (
    <span className="post-react-wrap" ref={wrap}>
      <button
        ref={chip}
        type="button"
        className="chip"
        aria-label="React"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <Plus size={13} aria-hidden="true" />
      </button>
      {open ? (
        <span ref={menu} className="post-react-menu" role="menu" aria-label="Reactions" onKeyDown={onKeyDown}>
          {REACTIONS.map(([name, emoji]) => (
            <button
              key={name}
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-label={name}
              onClick={() => {
                onOpenChange(false);
                onPick(name);
              }}
            >
              {emoji}
            </button>
          ))}
        </span>
      ) : null}
    </span>
  );
}
