import type { Presence } from '../lib/components/media';

export interface Person {
  userId: string;
  username?: string;
  displayName: string;
  avatarUrl: string | null;
  accentColor?: string | null;
  presence?: Presence | string | null;
  playingGameTitle?: string | null;
}

export interface PostMedia {
  id: string;
  kind: string;
  url: string;
  thumbnailUrl?: string | null;
}

export interface Post {
  id: string;
  author: Person;
  createdAt: string;
  editedAt: string | null;
  visibility: 'public' | 'friends' | 'private' | string;
  canEdit: boolean;
  title: string | null;
  body: string | null;
  media: PostMedia[];
  game: { id?: string; title: string } | null;
  reactions: Record<string, number>;
  myReaction: string | null;
  commentCount: number;
}

export interface PostComment {
  id: string;
  author: Person;
  body: string;
  createdAt: string;
}

export const REACTIONS: ReadonlyArray<[string, string]> = [
  ['like', '👍'],
  ['love', '❤️'],
  ['fire', '🔥'],
  ['laugh', '😄'],
  ['wow', '😮'],
  ['sad', '😢'],
];

export const COMMENT_MAX = 2000;
export const POST_MAX = 8000;
