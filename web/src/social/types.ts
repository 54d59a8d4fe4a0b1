// Social records as the archive sends them, by the members the client reads.
import type { Post } from './model';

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

/** A profile as its drawer shows it. */
export interface ShowcaseProfile extends Person {
  lastSeenAt: string | null;
  pronouns: string | null;
  tagline: string | null;
  discordUsername: string | null;
  bannerUrl: string | null;
  bannerPosition: number | null;
  isSelf: boolean;
  friendship: { status: string; outgoing: boolean } | null;
  canViewDetail: boolean;
  visibility: string;
  bio: string | null;
  links: { label: string; url: string }[] | null;
  favoriteGame: { title: string; coverUrl: string | null } | null;
  gameCount: number;
  totalPlaySeconds: number;
  achievementCount: number;
  friendCount: number;
  createdAt: string;
}

export interface Showcase {
  profile: ShowcaseProfile;
  topGames: { game: { id: string; title: string; coverUrl: string | null }; totalSeconds: number }[];
  recentAchievements: { id: string; name: string; iconUrl: string | null; unlockedAt: string }[];
  posts: Post[];
}
