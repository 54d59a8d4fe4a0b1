import type { MouseEvent } from 'react';
import clsx from 'clsx';
import { BellOff, Ellipsis, Reply } from 'lucide-react';
import { Artwork, Avatar } from '../lib/components/media';
import { formatRelativeTime } from '../lib/format';
import { useImageUrl } from '../lib/images';
import { LinkedText } from '../social/LinkedText';
import { gameLine } from './model';
import type { Attachment, ConversationMember, Message, SharedGame } from '../lib/messageTypes';

export interface MessageRowProps {
  message: Message;
  sender: ConversationMember | undefined;
  mine: boolean;
  group: boolean;
  /** First of its sender's run: carries the name in groups. */
  first: boolean;
  /** Last of the run: carries the avatar, beside the bubble it closes. */
  last: boolean;
  revealed: boolean;
  onReveal: () => void;
  onReact: (emoji: string) => void;
  onOpenProfile: (userId: string) => void;
  onOpenAttachment: (index: number) => void;
  onMenu: (event: MouseEvent) => void;
}

function GameCard({ game }: { game: SharedGame }) {
  return (
    <div className="message-game">
      <Artwork path={game.coverUrl} alt={game.title} className="message-game-cover" />
      <span className="message-game-text">
        <strong>{game.title}</strong>
        <span className="muted small">{gameLine(game)}</span>
      </span>
    </div>
  );
}

function AttachmentThumb({ item, onOpen }: { item: Attachment; onOpen: () => void }) {
  const url = useImageUrl(item.kind === 'clip' ? item.url : null);
  return (
    <button type="button" className="message-attachment" aria-label="Open this attachment" onClick={onOpen}>
      {item.kind !== 'clip' ? (
        <Artwork path={item.url} alt="" className="message-attachment-media" />
      ) : url ? (
        <video className="message-attachment-media" src={url} muted preload="metadata" />
      ) : (
        <span className="message-attachment-media placeholder" />
      )}
    </button>
  );
}

export function MessageRow(props: MessageRowProps) {
  const { message, sender, mine, group, first, last, revealed } = props;
  const senderName = sender?.displayName || 'Someone';

  if (message.muted && !message.deleted && !revealed) {
    return (
      <div className="message-row muted-row" onContextMenu={props.onMenu}>
        <button type="button" className="btn btn-ghost small-btn message-muted" onClick={props.onReveal}>
          <BellOff size={14} aria-hidden="true" />
          Message from {sender?.displayName || 'someone you muted'} — show it
        </button>
      </div>
    );
  }

  return (
    <div className={clsx('message-row', mine && 'mine', !first && 'continued')} onContextMenu={props.onMenu}>
      {mine ? null : last ? (
        <button
          type="button"
          className="message-avatar"
          aria-label={`Open the profile of ${senderName}`}
          onClick={() => props.onOpenProfile(message.senderId)}
        >
          <Avatar url={sender?.avatarUrl} name={senderName} size={28} accent={sender?.accentColor} />
        </button>
      ) : (
        <span className="message-avatar-space" />
      )}
      <div className={clsx('message-bubble', message.deleted && 'withdrawn')}>
        {group && !mine && first ? <span className="message-sender small">{senderName}</span> : null}
        {message.replyTo ? (
          <span className="message-quote small">
            <Reply size={12} aria-hidden="true" />
            <strong>{message.replyTo.senderName || 'Someone'}</strong>
            <span className="muted truncate">{message.replyTo.excerpt}</span>
          </span>
        ) : null}
        {message.deleted ? (
          <p className="muted message-withdrawn">This message was withdrawn.</p>
        ) : (
          <>
            {message.body ? <LinkedText text={message.body} className="message-body" /> : null}
            {message.game ? <GameCard game={message.game} /> : null}
            {message.attachments?.length ? (
              <div className="message-attachments">
                {message.attachments.map((item, i) => (
                  <AttachmentThumb key={`${item.mediaId}-${i}`} item={item} onOpen={() => props.onOpenAttachment(i)} />
                ))}
              </div>
            ) : null}
          </>
        )}
        <span className="message-foot">
          {message.reactions?.map((r) => (
            <button
              key={r.emoji}
              type="button"
              className={clsx('chip', 'message-reaction', r.mine && 'active')}
              aria-pressed={r.mine}
              aria-label={`${r.emoji} ${r.count}`}
              onClick={() => props.onReact(r.emoji)}
            >
              {r.emoji} {r.count}
            </button>
          ))}
          <time className="muted small" dateTime={message.createdAt} title={new Date(message.createdAt).toLocaleString()}>
            {formatRelativeTime(message.createdAt)}
          </time>
          {/* The right-click menu, for the keyboard and for anyone without a second button. */}
          <button
            type="button"
            className="icon-btn small-icon-btn message-actions"
            aria-label="Message actions"
            aria-haspopup="menu"
            title="Message actions"
            onClick={props.onMenu}
          >
            <Ellipsis size={14} aria-hidden="true" />
          </button>
        </span>
      </div>
    </div>
  );
}
