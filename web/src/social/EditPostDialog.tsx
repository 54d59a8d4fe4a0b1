import { useState } from 'react';
import { useMutation } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { Modal } from '../lib/components/blocks';
import { POST_MAX, type Post } from './model';

export interface EditPostDialogProps {
  post: Post;
  onDone: () => void;
  onError: (failure: unknown) => void;
  onClose: () => void;
}

export function EditPostDialog({ post, onDone, onError, onClose }: EditPostDialogProps) {
  const [body, setBody] = useState(post.body ?? '');
  // The post keeps the visibility it has unless the member picks another: a private
  // post offers its own choice rather than turning friends-only on save.
  const isPrivate = post.visibility === 'private';
  const [visibility, setVisibility] = useState(post.visibility === 'public' ? 'public' : isPrivate ? 'private' : 'friends');
  const save = useMutation({
    mutationFn: () => commands.patch(`/posts/${encodeURIComponent(post.id)}`, { body, visibility }),
    onSuccess: () => {
      onDone();
      onClose();
    },
    onError,
  });
  return (
    <Modal title="Edit post" onClose={onClose}>
      <textarea className="input" rows={4} aria-label="Edit post text" maxLength={POST_MAX} value={body} onChange={(e) => setBody(e.target.value)} />
      <label className="field">
        <span>Who can see this</span>
        <select className="select" value={visibility} onChange={(e) => setVisibility(e.target.value)}>
          {isPrivate ? <option value="private">Only me</option> : null}
          <option value="friends">Friends only</option>
          <option value="public">Everyone</option>
        </select>
      </label>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" disabled={body.trim() === '' || save.isPending} onClick={() => save.mutate()}>
          Save
        </button>
      </div>
    </Modal>
  );
}
