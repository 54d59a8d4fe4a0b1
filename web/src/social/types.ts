// Social records as the archive sends them, by the members the client reads.

export type PresenceState = 'offline' | 'online' | 'away' | 'in-game';

/** A profile summary. */
export interface Person {
  userId: string;
  username: string;
  displayName: string;
  avatarUrl: string | null;
  accentColor?: string | null;
  presence: PresenceState | string;
  playingGameTitle: string | null;
}

export interface FriendEntry {
  profile: Person;
  sharedGameCount: number;
}

export interface FriendRequests {
  incoming: { profile: Person; requestedAt: string }[];
  outgoing: { profile: Person }[];
}

export interface DiscordNeighbour {
  userId: string;
  username: string;
  avatarUrl: string | null;
  discordUsername: string | null;
}

export interface MemberPage {
  items: Person[];
  total: number;
}
