import { useState } from 'react';
import { useMutation } from '@tanstack/react-query';
import { Megaphone, Send } from 'lucide-react';
import { commands } from '../lib/commands';
import { announcementBody, checkBody } from '../shared/schemas';

export const ANNOUNCEMENT_TITLE_MAX = 120;
export const ANNOUNCEMENT_BODY_MAX = 2000;

export interface AnnouncementComposerProps {
  onPosted: () => void;
  onError: (failure: unknown) => void;
  onStart?: () => void;
}

export function AnnouncementComposer({ onPosted, onError, onStart }: AnnouncementComposerProps) {
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  const announce = useMutation({
    mutationFn: async () => {
      const checked = checkBody(announcementBody, { title: title.trim(), body: body.trim() || null, publish: true, userIds: [] });
      if (!checked.ok) throw new Error(checked.message);
      return commands.post('/admin/announcements', checked.body);
    },
    onSuccess: () => {
      setTitle('');
      setBody('');
      onPosted();
    },
    onError,
  });
  const disabled = title.trim() === '' || announce.isPending;

  return (
    <form
      className="card announcement-composer"
      onSubmit={(event) => {
        event.preventDefault();
        if (disabled) return;
        onStart?.();
        announce.mutate();
      }}
    >
      <label className="field">
        <span>Title</span>
        <input
          className="input"
          required
          maxLength={ANNOUNCEMENT_TITLE_MAX}
          placeholder="What's happening?"
          value={title}
          onChange={(event) => setTitle(event.target.value)}
        />
      </label>
      <label className="field">
        <span>Body</span>
        <textarea
          className="input"
          rows={4}
          maxLength={ANNOUNCEMENT_BODY_MAX}
          placeholder="The details. Blank is fine for a one-liner."
          value={body}
          onChange={(event) => setBody(event.target.value)}
        />
      </label>
      <div className="row">
        <p className="muted small spacer">
          <Megaphone size={13} aria-hidden="true" /> Everyone gets a notification and can reply here.
        </p>
        <button type="submit" className="btn btn-primary" disabled={disabled}>
          <Send size={15} aria-hidden="true" />
          {announce.isPending ? 'Posting…' : 'Announce'}
        </button>
      </div>
    </form>
  );
}
