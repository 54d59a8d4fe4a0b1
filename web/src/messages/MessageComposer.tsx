import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { Gamepad2, Paperclip, Send, X } from 'lucide-react';
import { pickFile } from '../lib/dialogs';
import { useFocusNextStep } from '../lib/focus';
import { BODY_MAX, fileNameOf, replyExcerpt, toBase64 } from './model';
import type { Message } from '../lib/messageTypes';
import type { Draft, PastedImage } from './types';

export const PICK_FILTERS = [{ name: 'Images and clips', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'webm'] }];

export interface MessageComposerProps {
  replyTo: { message: Message; senderName: string | null } | null;
  onCancelReply: () => void;
  /** Answers the draft back when it could not be sent, so nothing typed or attached is lost. */
  onSend: (draft: Draft) => Promise<Draft | null>;
  onShare: () => void;
  /** A draft that failed while this thread was closed, handed back on opening. */
  initial?: Draft | null;
}

const EMPTY: Draft = { text: '', paths: [], pasted: [] };

async function pastedFrom(file: File): Promise<PastedImage> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return { preview: URL.createObjectURL(file), data: toBase64(bytes), contentType: file.type };
}

export function MessageComposer({ replyTo, onCancelReply, onSend, onShare, initial }: MessageComposerProps) {
  const [draft, setDraft] = useState<Draft>(() => initial ?? EMPTY);
  const [sending, setSending] = useState(false);
  const held = useRef<Draft>(draft);
  useEffect(() => {
    held.current = draft;
  });
  // Previews still held when the composer goes away are released.
  useEffect(() => () => held.current.pasted.forEach((p) => URL.revokeObjectURL(p.preview)), []);

  const box = useRef<HTMLTextAreaElement>(null);
  // Reply's next step is writing: the keyboard goes to the box, not back to the menu's
  // button, as the reply shows.
  const replyingTo = replyTo?.message.id ?? null;
  useLayoutEffect(() => {
    if (replyingTo !== null) box.current?.focus();
  }, [replyingTo]);

  const blank = !draft.text.trim() && draft.paths.length === 0 && draft.pasted.length === 0;
  // Send turns disabled with the box emptied: the next message is written in the box.
  useFocusNextStep(sending || blank, () => box.current);

  const send = async () => {
    if (blank || sending) return;
    const out: Draft = { ...draft, text: draft.text.trim() };
    setDraft(EMPTY);
    setSending(true);
    const back = await onSend(out);
    setSending(false);
    if (!back) {
      out.pasted.forEach((p) => URL.revokeObjectURL(p.preview));
      return;
    }
    // Whatever was typed meanwhile stays, after the text that came back.
    setDraft((now) => ({
      text: [back.text, now.text].filter(Boolean).join('\n'),
      paths: [...back.paths, ...now.paths],
      pasted: [...back.pasted, ...now.pasted],
    }));
  };

  const attach = async () => {
    const path = await pickFile('Attach a picture or clip', PICK_FILTERS).catch(() => null);
    if (path) setDraft((d) => ({ ...d, paths: [...d.paths, path] }));
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...(event.clipboardData?.items ?? [])]
      .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
      .map((item) => item.getAsFile())
      .filter((file): file is File => file !== null);
    if (files.length === 0) return;
    event.preventDefault();
    void Promise.all(files.map(pastedFrom)).then((images) => setDraft((d) => ({ ...d, pasted: [...d.pasted, ...images] })));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    } else if (event.key === 'Escape' && replyTo) {
      event.preventDefault();
      event.stopPropagation();
      onCancelReply();
    }
  };

  const removePasted = (image: PastedImage) => {
    URL.revokeObjectURL(image.preview);
    setDraft((d) => ({ ...d, pasted: d.pasted.filter((p) => p !== image) }));
  };

  return (
    <div className="message-composer">
      {replyTo ? (
        <div className="composer-reply small">
          <span className="truncate">
            Replying to <strong>{replyTo.senderName || 'someone'}</strong>: {replyExcerpt(replyTo.message.body)}
          </span>
          <button type="button" className="icon-btn" aria-label="Cancel the reply" title="Cancel the reply" onClick={onCancelReply}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      {draft.paths.length || draft.pasted.length ? (
        <ul className="composer-pending">
          {draft.paths.map((path, i) => (
            <li key={`${path}-${i}`} className="composer-file small">
              <Paperclip size={13} aria-hidden="true" />
              <span className="truncate">{fileNameOf(path)}</span>
              <button
                type="button"
                className="icon-btn"
                aria-label="Remove this attachment"
                onClick={() => setDraft((d) => ({ ...d, paths: d.paths.filter((_, j) => j !== i) }))}
              >
                <X size={13} aria-hidden="true" />
              </button>
            </li>
          ))}
          {draft.pasted.map((image) => (
            <li key={image.preview} className="composer-pasted small">
              <img src={image.preview} alt="" />
              <span>Pasted image</span>
              <button type="button" className="icon-btn" aria-label="Remove this pasted image" onClick={() => removePasted(image)}>
                <X size={13} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <div className="composer-row">
        <button type="button" className="icon-btn" aria-label="Attach a picture or clip" title="Attach a picture or clip" onClick={() => void attach()}>
          <Paperclip size={18} aria-hidden="true" />
        </button>
        <button type="button" className="icon-btn" aria-label="Share a game" title="Share a game from the archive" onClick={onShare}>
          <Gamepad2 size={18} aria-hidden="true" />
        </button>
        <textarea
          ref={box}
          className="composer-text"
          rows={1}
          aria-label="Message"
          placeholder="Write a message, or paste a picture…"
          maxLength={BODY_MAX}
          value={draft.text}
          onChange={(event) => setDraft((d) => ({ ...d, text: event.target.value }))}
          onPaste={onPaste}
          onKeyDown={onKeyDown}
        />
        <button type="button" className="btn btn-primary" disabled={sending || blank} onClick={() => void send()}>
          <Send size={16} aria-hidden="true" />
          Send
        </button>
      </div>
    </div>
  );
}
