// Writing a post: text, pictures and clips picked or pasted, and who may see it.
import { useRef, useState, type ClipboardEvent } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { ImagePlus, Send } from 'lucide-react';
import { commands } from '../lib/commands';
import { pickFile } from '../lib/dialogs';
import { useFocusNextStep } from '../lib/focus';
import { keys } from '../lib/keys';
import { Badge } from '../lib/components/blocks';
import { ATTACH_EXTENSIONS, attachmentBadge, canPost, uploadKindFor } from './feed';
import { POST_MAX } from './model';
import { socialKeys } from './queries';

export interface PostComposerProps {
  onError: (failure: unknown) => void;
  /** A new attempt starts: the error line's last failure is over. */
  onStart: () => void;
}

/** The picture's bytes as base64, without the data address's prefix. */
function base64Of(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
    reader.onerror = () => reject(reader.error ?? new Error('That paste could not be read'));
    reader.readAsDataURL(file);
  });
}

export function PostComposer({ onError, onStart }: PostComposerProps) {
  const client = useQueryClient();
  const [text, setText] = useState('');
  const [visibility, setVisibility] = useState<'friends' | 'public'>('friends');
  const [mediaIds, setMediaIds] = useState<string[]>([]);
  // Several uploads may run at once (a paste while a pick goes up); each adds its own id.
  const [uploading, setUploading] = useState(0);
  const box = useRef<HTMLTextAreaElement>(null);

  const upload = async (start: () => Promise<{ id: string }>) => {
    onStart();
    setUploading((n) => n + 1);
    try {
      const media = await start();
      setMediaIds((ids) => [...ids, media.id]);
    } catch (failure) {
      onError(failure);
    } finally {
      setUploading((n) => n - 1);
    }
  };

  const attach = async () => {
    let path: string | null;
    try {
      path = await pickFile('Attach a screenshot or clip', [{ name: 'Screenshots and clips', extensions: ATTACH_EXTENSIONS }]);
    } catch (failure) {
      onError(failure);
      return;
    }
    if (path) await upload(() => commands.uploadMedia(path, uploadKindFor(path)));
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pictures = Array.from(event.clipboardData.files).filter((file) => file.type.startsWith('image/'));
    if (pictures.length === 0) return;
    // A pasted picture becomes an attachment; the text area never receives it.
    event.preventDefault();
    for (const picture of pictures) {
      void upload(async () => commands.uploadMediaBytes(await base64Of(picture), picture.type, 'image'));
    }
  };

  const send = useMutation({
    mutationFn: (sent: { body: string; visibility: string; mediaIds: string[] }) => commands.post('/posts', sent),
    onMutate: onStart,
    onSuccess: (_answer, sent) => {
      setText('');
      // An upload that finished while this post went out stays for the next one.
      setMediaIds((ids) => ids.filter((id) => !sent.mediaIds.includes(id)));
      void client.invalidateQueries({ queryKey: socialKeys.feedAll });
      void client.invalidateQueries({ queryKey: keys.home });
    },
    onError,
  });
  // Post turns disabled while the post goes out, and stays so with the box emptied: the
  // keyboard goes on in the box.
  const postable = canPost(text, mediaIds.length, send.isPending);
  useFocusNextStep(postable, () => box.current);

  return (
    <form
      className="card post-composer"
      onSubmit={(event) => {
        event.preventDefault();
        if (canPost(text, mediaIds.length, send.isPending)) send.mutate({ body: text, visibility, mediaIds });
      }}
    >
      <textarea
        ref={box}
        className="input"
        rows={3}
        aria-label="Write a post"
        placeholder="Share a screenshot, a clip, or what you have been playing…"
        maxLength={POST_MAX}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onPaste={paste}
      />
      <div className="post-composer-bar">
        <button type="button" className="btn btn-ghost small-btn" disabled={uploading > 0} onClick={() => void attach()}>
          <ImagePlus size={15} aria-hidden="true" />
          {uploading > 0 ? 'Uploading…' : 'Attach'}
        </button>
        {mediaIds.length > 0 ? <Badge tone="info">{attachmentBadge(mediaIds.length)}</Badge> : null}
        <span className="spacer" />
        <label className="post-composer-visibility">
          <span className="muted small">Who can see this</span>
          <select
            className="select"
            aria-label="Who can see this"
            value={visibility}
            onChange={(event) => setVisibility(event.target.value === 'public' ? 'public' : 'friends')}
          >
            <option value="friends">Friends only</option>
            <option value="public">Everyone</option>
          </select>
        </label>
        <button type="submit" className="btn btn-primary small-btn" disabled={!postable}>
          <Send size={15} aria-hidden="true" />
          Post
        </button>
      </div>
    </form>
  );
}
