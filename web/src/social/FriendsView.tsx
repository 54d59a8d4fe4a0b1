// Friends: finding someone, requests to answer, people from the same Discord, and the friends themselves.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Check, Search, UserPlus, X } from 'lucide-react';
import { ConfirmDialog, EmptyState, ErrorLine, LoadingState, SectionHeader } from '../lib/components/blocks';
import { Avatar } from '../lib/components/media';
import { countOf, formatRelativeTime } from '../lib/format';
import { PersonButton, presenceText } from './people';
import { discordNeighboursQuery, friendRequestsQuery, friendSearchQuery, friendsQuery, searchable } from './queries';
import type { FriendEntry, Person } from './types';
import { useFriendActions } from './useFriendActions';

export interface FriendsViewProps {
  onOpenProfile: (userId: string) => void;
}

export function FriendsView({ onOpenProfile }: FriendsViewProps) {
  const [search, setSearch] = useState('');
  const actions = useFriendActions(undefined, () => setSearch(''));
  const [confirming, setConfirming] = useState<Person | null>(null);
  const friends = useQuery(friendsQuery());
  const requests = useQuery(friendRequestsQuery());
  const neighbours = useQuery(discordNeighboursQuery());
  const results = useQuery(friendSearchQuery(search));

  const known = new Set([
    ...(friends.data ?? []).map((entry) => entry.profile.userId),
    ...(requests.data?.incoming ?? []).map((entry) => entry.profile.userId),
    ...(requests.data?.outgoing ?? []).map((entry) => entry.profile.userId),
  ]);
  const strangers = (neighbours.data ?? []).filter((n) => !known.has(n.userId));
  const incoming = requests.data?.incoming ?? [];

  const addButton = (userId: string, name: string) => (
    <button
      type="button"
      className="btn small-btn"
      aria-label={`Add ${name}`}
      disabled={actions.asking}
      onClick={() => actions.ask(userId)}
    >
      <UserPlus size={14} aria-hidden="true" />
      Add
    </button>
  );

  return (
    <div className="friends-view">
      <ErrorLine message={actions.error} />
      <label className="search-box">
        <Search size={16} aria-hidden="true" />
        <input
          type="search"
          aria-label="Find someone"
          placeholder="Find someone by username…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      </label>

      {searchable(search) ? (
        <section className="social-section" aria-label="Search results">
          <SectionHeader title="Search results" />
          {results.isPending ? (
            <LoadingState label="Searching" />
          ) : (results.data ?? []).length === 0 ? (
            <p className="muted">Nobody by that name.</p>
          ) : (
            <ul className="person-list">
              {results.data!.map((person) => (
                <li key={person.userId} className="person-row">
                  <PersonButton person={person} line={`@${person.username}`} onOpen={onOpenProfile} />
                  {addButton(person.userId, person.displayName)}
                </li>
              ))}
            </ul>
          )}
        </section>
      ) : null}

      {incoming.length > 0 ? (
        <section className="social-section" aria-label="Friend requests">
          <SectionHeader title="Friend requests" />
          <ul className="person-list">
            {incoming.map(({ profile, requestedAt }) => (
              <li key={profile.userId} className="person-row">
                <PersonButton person={profile} line={`asked ${formatRelativeTime(requestedAt)}`} onOpen={onOpenProfile} />
                <button type="button" className="btn btn-primary small-btn" aria-label={`Accept ${profile.displayName}`} onClick={() => actions.accept(profile.userId)}>
                  <Check size={14} aria-hidden="true" />
                  Accept
                </button>
                <button type="button" className="btn btn-ghost small-btn" aria-label={`Decline ${profile.displayName}`} onClick={() => actions.remove(profile.userId)}>
                  Decline
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {strangers.length > 0 ? (
        <section className="social-section" aria-label="From your Discord">
          <SectionHeader title="From your Discord" subtitle="Players here who are in the same Discord as you" />
          <ul className="person-list">
            {strangers.map((n) => (
              <li key={n.userId} className="person-row">
                <button type="button" className="person-link" onClick={() => onOpenProfile(n.userId)}>
                  <span className="person-link-avatar" aria-hidden="true">
                    <Avatar url={n.avatarUrl} name={n.username} size={38} />
                  </span>
                  <span className="person-link-text">
                    <strong className="truncate">{n.username}</strong>
                    <span className="muted small truncate">{n.discordUsername || 'In your Discord'}</span>
                  </span>
                </button>
                {addButton(n.userId, n.username)}
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      <section className="social-section" aria-label="Friends">
        <SectionHeader title="Friends" />
        {friends.isPending ? (
          <LoadingState label="Loading friends" />
        ) : (friends.data ?? []).length === 0 ? (
          <EmptyState title="No friends yet" message="Search for someone above to send them a request." />
        ) : (
          <ul className="person-list">
            {friends.data!.map((entry) => (
              <li key={entry.profile.userId} className="person-row">
                <PersonButton person={entry.profile} line={friendLine(entry)} onOpen={onOpenProfile} />
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={`Remove ${entry.profile.displayName}`}
                  title="Remove friend"
                  onClick={() => setConfirming(entry.profile)}
                >
                  <X size={16} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      {confirming ? (
        <ConfirmDialog
          title="Remove friend"
          message={`Remove ${confirming.displayName} from your friends?`}
          confirmLabel="Remove"
          pending={actions.removing}
          onCancel={() => setConfirming(null)}
          onConfirm={() => void actions.removeNow(confirming.userId).then(() => setConfirming(null))}
        />
      ) : null}
    </div>
  );
}

export function friendLine(entry: FriendEntry): string {
  const status = presenceText(entry.profile, 'Offline');
  return entry.sharedGameCount > 0 ? `${status} · ${countOf(entry.sharedGameCount, 'game in common', 'games in common')}` : status;
}
