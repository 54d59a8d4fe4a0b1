import { useRef, useState } from 'react';
import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { UserPlus, Users } from 'lucide-react';
import { EmptyState, ErrorLine, RowSkeleton } from '../lib/components/blocks';
import { Avatar } from '../lib/components/media';
import { useFocusNextStep } from '../lib/focus';
import { errorText } from '../lib/format';
import { useConnectivity } from '../session/ConnectivityProvider';
import { useSession } from '../session/SessionProvider';
import { ConversationThread } from './ConversationThread';
import { StartConversationDialog } from './MessageDialogs';
import { conversationTitle } from './model';
import { conversationsQuery } from './queries';
import type { Conversation } from '../lib/messageTypes';
import './messages.css';

function ConversationRow({ conversation, userId, active, onPick }: { conversation: Conversation; userId: string; active: boolean; onPick: () => void }) {
  const other = conversation.members.find((m) => m.userId !== userId);
  return (
    <button
      type="button"
      className={clsx('conversation-row', active && 'active')}
      aria-current={active || undefined}
      title={conversationTitle(conversation, userId)}
      onClick={onPick}
    >
      <span className="conversation-row-icon" aria-hidden="true">
        {conversation.kind === 'group' ? (
          <Users size={20} />
        ) : (
          <Avatar url={other?.avatarUrl} name={other?.displayName ?? '?'} size={36} accent={other?.accentColor} />
        )}
      </span>
      <span className="conversation-row-text">
        <strong className="truncate">{conversationTitle(conversation, userId)}</strong>
        <span className="muted small truncate">{conversation.lastMessagePreview ?? 'No messages yet'}</span>
      </span>
      {conversation.unreadCount > 0 ? <span className="pill">{conversation.unreadCount}</span> : null}
    </button>
  );
}

export function MessagesScreen({ onOpenProfile }: { onOpenProfile: (userId: string) => void }) {
  const { online } = useConnectivity();
  const { session } = useSession();
  const conversations = useQuery({ ...conversationsQuery(), enabled: session !== null });
  const [chosen, setChosen] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The conversation just started: once its thread shows, the keyboard writes in it,
  // coming from "New", where its dialog gave the focus back.
  const [started, setStarted] = useState<string | null>(null);
  const newButton = useRef<HTMLButtonElement>(null);
  const main = useRef<HTMLDivElement>(null);
  const list = conversations.data ?? [];
  const chosenId = chosen ?? list[0]?.id ?? null;
  const current = list.find((c) => c.id === chosenId) ?? null;
  useFocusNextStep(
    current !== null && current.id === started,
    () => main.current?.querySelector<HTMLElement>('.message-composer textarea'),
    () => newButton.current,
  );

  if (!online) {
    return (
      <section className="tab-content messages-screen offline" aria-label="Messages">
        <EmptyState
          title="Messages need a connection"
          message="Conversations live on the server, so they are the one thing that cannot work offline. Everything already downloaded still does."
        />
      </section>
    );
  }

  const userId = session?.userId ?? '';

  return (
    <section className="tab-content messages-screen" aria-label="Messages">
      <section className="messages-sidebar" aria-label="Conversations">
        <div className="messages-sidebar-head">
          <h1>Messages</h1>
          <button
            ref={newButton}
            type="button"
            className="btn btn-primary small-btn"
            title="Start a conversation"
            onClick={() => setStarting(true)}
          >
            <UserPlus size={15} aria-hidden="true" />
            <span className="messages-new-label">New</span>
          </button>
        </div>
        <ErrorLine message={conversations.isError ? errorText(conversations.error) : null} />
        {conversations.isPending ? (
          <RowSkeleton rows={4} />
        ) : list.length === 0 ? (
          <p className="muted small messages-none">
            Nothing yet. Start one with a friend — messaging is friends-only, so nobody can write to you out of nowhere.
          </p>
        ) : (
          <ul className="conversation-list">
            {list.map((conversation) => (
              <li key={conversation.id}>
                <ConversationRow
                  conversation={conversation}
                  userId={userId}
                  active={conversation.id === chosenId}
                  onPick={() => setChosen(conversation.id)}
                />
              </li>
            ))}
          </ul>
        )}
      </section>
      <div ref={main} className="messages-main">
        <ErrorLine message={error} />
        {current ? (
          <ConversationThread key={current.id} conversation={current} userId={userId} onError={setError} onOpenProfile={onOpenProfile} />
        ) : conversations.isPending ? null : (
          <EmptyState title="No conversation open" message="Pick one on the left, or start a new one." />
        )}
      </div>
      {starting ? (
        <StartConversationDialog
          onStarted={(conversation) => {
            setChosen(conversation.id);
            setStarted(conversation.id);
          }}
          onError={setError}
          onClose={() => setStarting(false)}
        />
      ) : null}
    </section>
  );
}
