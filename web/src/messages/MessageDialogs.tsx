// The thread's and the tab's modals: starting a conversation, sharing a game, the members.
import { useState } from 'react';
import clsx from 'clsx';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Check } from 'lucide-react';
import { commands } from '../lib/commands';
import { EmptyState, ErrorLine, Modal, RowSkeleton, Spinner } from '../lib/components/blocks';
import { Artwork, Avatar } from '../lib/components/media';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { useDebouncedValue } from '../lib/useDebouncedValue';
import { friendsQuery } from '../social/queries';
import { TITLE_MAX } from './model';
import { shareGamesQuery } from './queries';
import type { Conversation } from '../lib/messageTypes';

export function StartConversationDialog({
  onStarted,
  onError,
  onClose,
}: {
  onStarted: (conversation: Conversation) => void;
  onError: (text: string) => void;
  onClose: () => void;
}) {
  const client = useQueryClient();
  const friends = useQuery(friendsQuery());
  const [picked, setPicked] = useState<string[]>([]);
  const [name, setName] = useState('');
  const group = picked.length > 1;
  const start = useMutation({
    mutationFn: () =>
      commands.post<{ conversation?: Conversation } | null>('/messages/conversations', {
        kind: group ? 'group' : 'direct',
        memberIds: picked,
        title: group ? name.trim() || null : null,
      }),
    onSuccess: (answer) => {
      void client.invalidateQueries({ queryKey: keys.conversations });
      if (answer?.conversation) onStarted(answer.conversation);
      onClose();
    },
    onError: (failure) => onError(errorText(failure)),
  });
  const toggle = (userId: string) =>
    setPicked((list) => (list.includes(userId) ? list.filter((id) => id !== userId) : [...list, userId]));
  const people = (friends.data ?? []).map((entry) => entry.profile);

  return (
    <Modal title="Start a conversation" onClose={onClose}>
      <p className="muted small">Friends only — nobody can write to you out of nowhere. Picking more than one person makes a group.</p>
      <ErrorLine message={friends.isError ? errorText(friends.error) : null} />
      {friends.isPending ? (
        <RowSkeleton rows={4} />
      ) : people.length === 0 ? (
        <EmptyState title="No friends yet" message="Add somebody from the Social tab first." />
      ) : (
        <ul className="start-friends">
          {people.map((person) => {
            const on = picked.includes(person.userId);
            return (
              <li key={person.userId}>
                <button type="button" className={clsx('start-friend', on && 'active')} aria-pressed={on} onClick={() => toggle(person.userId)}>
                  <Avatar url={person.avatarUrl} name={person.displayName} size={32} accent={person.accentColor} />
                  <span className="truncate">{person.displayName}</span>
                  {on ? <Check size={16} aria-hidden="true" className="start-friend-check" /> : null}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {group ? (
        <label className="field">
          <span>Group name</span>
          <input value={name} maxLength={TITLE_MAX} placeholder="Raid night" onChange={(event) => setName(event.target.value)} />
        </label>
      ) : null}
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" disabled={picked.length === 0 || start.isPending} onClick={() => start.mutate()}>
          {start.isPending ? <Spinner /> : null}
          {group ? 'Create group' : 'Start'}
        </button>
      </div>
    </Modal>
  );
}

export function ShareGameDialog({ onPick, onClose }: { onPick: (gameId: string) => void; onClose: () => void }) {
  const [text, setText] = useState('');
  const search = useDebouncedValue(text.trim(), 250);
  const games = useQuery(shareGamesQuery(search));
  const items = games.data ?? [];
  return (
    <Modal title="Share a game" onClose={onClose}>
      <input
        className="share-search"
        type="search"
        autoFocus
        aria-label="Search the archive"
        placeholder="Search the archive…"
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <ErrorLine message={games.isError ? errorText(games.error) : null} />
      {games.isPending ? (
        <RowSkeleton rows={4} />
      ) : items.length === 0 ? (
        <EmptyState title="Nothing matches" message="Try a different search." />
      ) : (
        <ul className="share-games" role="listbox" aria-label="Games">
          {items.map((game) => (
            <li key={game.id}>
              <button
                type="button"
                role="option"
                aria-selected={false}
                className="share-game"
                onClick={() => {
                  onPick(game.id);
                  onClose();
                }}
              >
                <Artwork path={game.art?.icon || game.art?.cover} alt={game.title} className="share-game-art" />
                <span className="share-game-text">
                  <strong className="truncate">{game.title}</strong>
                  <span className="muted small truncate">
                    {game.genres?.length ? game.genres.slice(0, 3).join(' · ') : 'In the archive'}
                  </span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

export function ConversationMembersDialog({
  conversation,
  onOpenProfile,
  onLeave,
  onClose,
}: {
  conversation: Conversation;
  onOpenProfile: (userId: string) => void;
  onLeave: () => void;
  onClose: () => void;
}) {
  return (
    <Modal title="Who is in this conversation" onClose={onClose}>
      <ul className="conversation-members">
        {conversation.members.map((m) => (
          <li key={m.userId}>
            <button type="button" className="person-link" onClick={() => onOpenProfile(m.userId)}>
              <span className="person-link-avatar" aria-hidden="true">
                <Avatar url={m.avatarUrl} name={m.displayName} size={28} accent={m.accentColor} />
              </span>
              <span className="person-link-text">
                <strong className="truncate">{m.displayName}</strong>
                <span className="muted small truncate">{m.leftAt ? 'Left this conversation' : `@${m.username}`}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
      <div className="modal-actions">
        {conversation.kind === 'group' ? (
          <button
            type="button"
            className="btn btn-danger"
            onClick={() => {
              onLeave();
              onClose();
            }}
          >
            Leave this group
          </button>
        ) : null}
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
