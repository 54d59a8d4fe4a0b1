// How a person shows in social lists: a button with the avatar, the name and a muted line.
import type { ReactNode } from 'react';
import { Avatar } from '../lib/components/media';
import type { Person } from './types';

/** Whether a person counts as online: in any state but offline (or none at all). */
export const isOnline = (person: Person) => typeof person.presence === 'string' && person.presence !== 'offline';

/** Playing, away or online, or the fallback for someone offline. */
export function presenceText(person: Person, fallback: string): string {
  if (!isOnline(person)) return fallback;
  if (person.presence === 'in-game') return person.playingGameTitle ? `Playing ${person.playingGameTitle}` : 'In a game';
  return person.presence === 'away' ? 'Away' : 'Online';
}

export function PersonButton({
  person,
  line,
  avatarSize = 38,
  onOpen,
}: {
  person: Person;
  line: ReactNode;
  avatarSize?: number;
  onOpen: (userId: string) => void;
}) {
  return (
    <button type="button" className="person-link" onClick={() => onOpen(person.userId)}>
      <span className="person-link-avatar" aria-hidden="true">
        <Avatar url={person.avatarUrl} name={person.displayName} size={avatarSize} accent={person.accentColor} presence={person.presence} />
      </span>
      <span className="person-link-text">
        <strong className="truncate">{person.displayName}</strong>
        <span className="muted small truncate">{line}</span>
      </span>
    </button>
  );
}
