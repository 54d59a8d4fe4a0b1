// The friends rail at the window's right edge: who is on, who is playing, a click to their profile.
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { ChevronsRight, Users } from 'lucide-react';
import { Avatar } from '../lib/components/media';
import { isOnline, presenceText } from './people';
import { friendsQuery } from './queries';
import type { Person } from './types';
import './social.css';

export interface FriendsRailProps {
  collapsed: boolean;
  onToggle: () => void;
  onOpenSocial: () => void;
  onOpenProfile: (userId: string) => void;
}

// The line under a name says the state the head's count counts: a game's title
// alone, else the same words as the other lists.
function railLine(person: Person): string {
  return person.presence === 'in-game' && person.playingGameTitle ? person.playingGameTitle : presenceText(person, 'Offline');
}

export function FriendsRail({ collapsed, onToggle, onOpenSocial, onOpenProfile }: FriendsRailProps) {
  const friends = useQuery(friendsQuery());
  const people = (friends.data ?? []).map((entry) => entry.profile);
  const online = people.filter(isOnline);
  const offline = people.filter((person) => !isOnline(person));

  if (collapsed) {
    return (
      <aside className="friends-rail collapsed">
        <button
          type="button"
          className="icon-btn"
          aria-label={online.length > 0 ? `Show friends list, ${online.length} online` : 'Show friends list'}
          title="Show friends"
          onClick={onToggle}
        >
          <Users size={18} aria-hidden="true" />
          {online.length > 0 ? <span className="dot-badge">{online.length}</span> : null}
        </button>
      </aside>
    );
  }

  const friendButton = (person: Person) => (
    <li key={person.userId}>
      <button
        type="button"
        className={clsx('rail-friend', !isOnline(person) && 'offline')}
        title={person.displayName}
        onClick={() => onOpenProfile(person.userId)}
      >
        <span className="person-link-avatar" aria-hidden="true">
          <Avatar url={person.avatarUrl} name={person.displayName} size={32} accent={person.accentColor} presence={person.presence} />
        </span>
        <span className="rail-friend-text">
          <strong className="truncate">{person.displayName}</strong>
          <span className="muted small truncate">{railLine(person)}</span>
        </span>
      </button>
    </li>
  );

  return (
    <aside className="friends-rail" aria-label="Friends">
      <div className="friends-rail-head">
        <strong>Friends</strong>
        <span className="muted small">{online.length} online</span>
        <span className="spacer" />
        <button type="button" className="icon-btn" aria-label="Hide friends list" title="Hide friends" onClick={onToggle}>
          <ChevronsRight size={18} aria-hidden="true" />
        </button>
      </div>
      {friends.isSuccess && people.length === 0 ? (
        <button type="button" className="btn btn-ghost small-btn rail-empty" onClick={onOpenSocial}>
          No friends yet — find someone in Social.
        </button>
      ) : (
        <ul className="rail-list">
          {online.map(friendButton)}
          {offline.length > 0 ? (
            <li className="rail-divider muted small">
              Offline — {offline.length}
            </li>
          ) : null}
          {offline.map(friendButton)}
        </ul>
      )}
    </aside>
  );
}
