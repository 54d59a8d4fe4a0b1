import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Send } from 'lucide-react';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { Avatar } from '../lib/components/media';
import { formatRelativeTime } from '../lib/format';
import { LinkedText } from './LinkedText';
import { COMMENT_MAX, type PostComment } from './model';

export interface CommentListProps {
  postId: string;
  onRefresh: () => void;
  onError: (failure: unknown) => void;
}

export function CommentList({ postId, onRefresh, onError }: CommentListProps) {
  const client = useQueryClient();
  const [text, setText] = useState('');
  const comments = useQuery({
    queryKey: keys.comments(postId),
    queryFn: async () => listOf<PostComment>(await commands.get(`/posts/${encodeURIComponent(postId)}/comments`)),
  });
  const send = useMutation({
    mutationFn: (body: string) => commands.post(`/posts/${encodeURIComponent(postId)}/comments`, { body }),
    onSuccess: () => {
      setText('');
      void client.invalidateQueries({ queryKey: keys.comments(postId) });
      onRefresh();
    },
    onError,
  });
  const blank = text.trim() === '';
  const submit = () => {
    if (!blank && !send.isPending) send.mutate(text);
  };

  return (
    <div className="comment-list">
      {comments.isPending ? (
        <p className="muted small" role="status">
          Loading comments…
        </p>
      ) : (
        (comments.data ?? []).map((comment) => (
          <div key={comment.id} className="comment">
            <Avatar url={comment.author?.avatarUrl} name={comment.author?.displayName} size={26} accent={comment.author?.accentColor} />
            <p className="comment-text">
              <strong>{comment.author?.displayName}</strong> <LinkedText text={comment.body ?? ''} className="comment-body" inline />
              <span className="muted"> · {formatRelativeTime(comment.createdAt)}</span>
            </p>
          </div>
        ))
      )}
      <form
        className="comment-form"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <input
          className="input"
          placeholder="Write a comment…"
          aria-label="Write a comment"
          maxLength={COMMENT_MAX}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <button type="submit" className="icon-btn" aria-label="Send comment" title="Send" disabled={blank || send.isPending}>
          <Send size={15} aria-hidden="true" />
        </button>
      </form>
    </div>
  );
}
