import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Users } from 'lucide-react';
import { ContextMenu } from '../gamemenu/ContextMenu';
import { ConfirmDialog } from '../lib/components/blocks';
import { forgetWithSession } from '../lib/sessionEnd';
import { MediaViewer, type MediaItem } from '../media/MediaViewer';
import { MessageComposer } from './MessageComposer';
import { ConversationMembersDialog, ShareGameDialog } from './MessageDialogs';
import { MessageRow } from './MessageRow';
import { ReactionPicker, messageMenuItems } from './messageMenu';
import { conversationTitle, threadItems, type ThreadItem } from './model';
import { loadOlder, threadQuery } from './queries';
import { ThreadList } from './ThreadList';
import type { Conversation, Message } from '../lib/messageTypes';
import type { Draft } from './types';
import { useThreadActions } from './useThreadActions';

// Drafts whose send failed after their thread was closed, given back when it opens
// again; they belong to the member who wrote them.
const leftDrafts = new Map<string, Draft>();
forgetWithSession(() => leftDrafts.clear());

export interface ConversationThreadProps {
  conversation: Conversation;
  userId: string;
  /** Shows a failure in the tab's error line; null clears it. */
  onError: (text: string | null) => void;
  onOpenProfile: (userId: string) => void;
}

type Menu = { x: number; y: number; message: Message; from: HTMLElement | null };

export function ConversationThread({ conversation, userId, onError, onOpenProfile }: ConversationThreadProps) {
  const client = useQueryClient();
  const id = conversation.id;
  const thread = useQuery(threadQuery(client, id));
  const act = useThreadActions(id);
  const [replyTo, setReplyTo] = useState<Message | null>(null);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<Menu | null>(null);
  const [withdrawing, setWithdrawing] = useState<Message | null>(null);
  const [sharing, setSharing] = useState(false);
  const [membersOpen, setMembersOpen] = useState(false);
  const [viewer, setViewer] = useState<{ items: MediaItem[]; index: number } | null>(null);
  const [initialDraft] = useState(() => {
    const draft = leftDrafts.get(id) ?? null;
    leftDrafts.delete(id);
    return draft;
  });
  const open = useRef(true);
  const paging = useRef(false);

  const group = conversation.kind === 'group';
  const people = useMemo(() => new Map(conversation.members.map((m) => [m.userId, m])), [conversation.members]);
  const messages = useMemo(() => thread.data?.messages ?? [], [thread.data]);
  const items = useMemo(() => threadItems(messages), [messages]);
  const nameOf = (senderId: string) => people.get(senderId)?.displayName || 'Someone';

  const unread = conversation.unreadCount > 0;
  const { markRead } = act;
  useEffect(() => {
    if (unread) markRead();
    // Once, when the thread opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Set again on each mount: React may clean effects up and run them again on
  // the same component (StrictMode does so at once), and a thread that stays
  // open must still end its reply after a send.
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const send = async (draft: Draft): Promise<Draft | null> => {
    onError(null);
    const failure = await act.send(draft, replyTo?.id ?? null);
    if (failure === null) {
      if (open.current) setReplyTo(null);
      return null;
    }
    onError(failure);
    if (!open.current) leftDrafts.set(id, draft);
    return draft;
  };

  const share = async (gameId: string) => {
    onError(null);
    const failure = await act.share(gameId, replyTo?.id ?? null);
    if (failure) onError(failure);
    else if (open.current) setReplyTo(null);
  };

  const onNearTop = () => {
    if (paging.current || thread.data?.complete !== false) return;
    paging.current = true;
    void loadOlder(client, id)
      .catch(() => 0)
      .finally(() => {
        paging.current = false;
      });
  };

  const openMenu = (message: Message) => (event: MouseEvent) => {
    event.preventDefault();
    const from = event.currentTarget as HTMLElement;
    let { clientX: x, clientY: y } = event;
    // The message's own button, and the menu key, open the menu beside what has the focus.
    if (from.matches('button') || (x === 0 && y === 0)) {
      const box = from.getBoundingClientRect();
      x = box.left;
      y = box.bottom + 4;
    }
    setMenu({ x, y, message, from });
  };

  const openAttachment = (message: Message, index: number) => {
    const label = nameOf(message.senderId);
    setViewer({
      index,
      items: message.attachments.map((a, i) => ({ kind: a.kind === 'clip' ? 'video' : 'image', path: a.url, label: `${label} — ${i + 1}` })),
    });
  };

  const copy = (message: Message) => {
    const failed = () => onError('Could not copy that to the clipboard.');
    try {
      navigator.clipboard.writeText(message.body).catch(failed);
    } catch {
      failed();
    }
  };

  const renderItem = (item: ThreadItem) => {
    if (item.kind === 'day') {
      return (
        <div className="thread-day" role="separator">
          <span>{item.label}</span>
        </div>
      );
    }
    const message = item.message;
    return (
      <MessageRow
        message={message}
        sender={people.get(message.senderId)}
        mine={message.senderId === userId}
        group={group}
        first={item.first}
        last={item.last}
        revealed={revealed.has(message.id)}
        onReveal={() => setRevealed((set) => new Set(set).add(message.id))}
        onReact={(emoji) => act.react(message.id, emoji)}
        onOpenProfile={onOpenProfile}
        onOpenAttachment={(index) => openAttachment(message, index)}
        onMenu={openMenu(message)}
      />
    );
  };

  const others = conversation.members.filter((m) => m.userId !== userId && !m.leftAt);
  const active = conversation.members.filter((m) => !m.leftAt).length;
  const title = conversationTitle(conversation, userId);

  return (
    <section className="thread" aria-label={title}>
      <header className="thread-head">
        <div className="thread-head-text">
          <h2 className="truncate">{title}</h2>
          <span className="muted small">{group ? `${active} people` : others[0]?.displayName || 'Direct message'}</span>
        </div>
        <button type="button" className="btn btn-ghost small-btn" onClick={() => setMembersOpen(true)}>
          <Users size={15} aria-hidden="true" />
          {group ? 'Members' : 'Details'}
        </button>
      </header>
      {thread.isPending ? (
        <div className="thread-body state muted">Loading messages</div>
      ) : messages.length === 0 ? (
        <div className="thread-body state muted">No messages yet. Say something.</div>
      ) : (
        <ThreadList items={items} renderItem={renderItem} onNearTop={onNearTop} label={`Messages with ${title}`} />
      )}
      <MessageComposer
        replyTo={replyTo ? { message: replyTo, senderName: people.get(replyTo.senderId)?.displayName ?? null } : null}
        onCancelReply={() => setReplyTo(null)}
        onSend={send}
        onShare={() => setSharing(true)}
        initial={initialDraft}
      />
      {sharing ? <ShareGameDialog onPick={(gameId) => void share(gameId)} onClose={() => setSharing(false)} /> : null}
      {membersOpen ? (
        <ConversationMembersDialog
          conversation={conversation}
          onOpenProfile={onOpenProfile}
          onLeave={() => act.leave(userId)}
          onClose={() => setMembersOpen(false)}
        />
      ) : null}
      {menu ? (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          label="Message actions"
          returnFocus={menu.from}
          onClose={() => setMenu(null)}
          header={
            menu.message.deleted ? undefined : (
              <ReactionPicker
                message={menu.message}
                onPick={(emoji) => {
                  setMenu(null);
                  act.react(menu.message.id, emoji);
                }}
              />
            )
          }
          items={messageMenuItems(menu.message, menu.message.senderId === userId, nameOf(menu.message.senderId), {
            reply: () => setReplyTo(menu.message),
            copy: () => copy(menu.message),
            withdraw: () => setWithdrawing(menu.message),
            setMuted: (muted) => act.setMuted(menu.message.senderId, muted),
          })}
        />
      ) : null}
      {withdrawing ? (
        <ConfirmDialog
          title="Withdraw message"
          message="Withdraw this message? Anybody who already read it still has."
          confirmLabel="Withdraw"
          onConfirm={() => {
            act.withdraw(withdrawing.id);
            setWithdrawing(null);
          }}
          onCancel={() => setWithdrawing(null)}
        />
      ) : null}
      {viewer ? <MediaViewer items={viewer.items} startIndex={viewer.index} onClose={() => setViewer(null)} /> : null}
    </section>
  );
}
