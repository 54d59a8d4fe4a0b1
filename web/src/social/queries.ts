// The social cache: its keys and the reads behind them.
import { keepPreviousData, queryOptions } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { queryString } from '../lib/format';
import type { FeedScope } from './feed';
import type { Post } from './model';
import type { DiscordNeighbour, FriendEntry, FriendRequests, MemberPage, Person, Showcase } from './types';

export const MEMBERS_PAGE = 30;

export const socialKeys = {
  friends: ['friends'] as const,
  friendsList: ['friends', 'list'] as const,
  friendRequests: ['friends', 'requests'] as const,
  friendSearch: (text: string) => ['friends', 'search', text] as const,
  discordNeighbours: ['friends', 'discord-neighbours'] as const,
  members: ['members'] as const,
  membersPage: (text: string, offset: number) => ['members', text, offset] as const,
  profiles: (userId: string) => ['profiles', userId] as const,
  showcase: (userId: string) => ['profiles', userId, 'showcase'] as const,
  feedAll: ['feed'] as const,
  feed: (scope: FeedScope) => ['feed', scope] as const,
};

const list = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

export const friendsQuery = () =>
  queryOptions({
    queryKey: socialKeys.friendsList,
    queryFn: async () => list<FriendEntry>(await commands.get<unknown>('/friends')),
  });

export const friendRequestsQuery = () =>
  queryOptions({
    queryKey: socialKeys.friendRequests,
    queryFn: async (): Promise<FriendRequests> => {
      const answer = await commands.get<Partial<FriendRequests> | null>('/friends/requests');
      return { incoming: list(answer?.incoming), outgoing: list(answer?.outgoing) };
    },
  });

/** A search only runs for more than one character: one letter would match nearly everyone. */
export const searchable = (text: string) => text.trim().length > 1;

export const friendSearchQuery = (text: string) =>
  queryOptions({
    queryKey: socialKeys.friendSearch(text),
    queryFn: async () => list<Person>(await commands.get<unknown>(`/profiles${queryString({ query: text })}`)),
    enabled: searchable(text),
  });

export const discordNeighboursQuery = () =>
  queryOptions({
    queryKey: socialKeys.discordNeighbours,
    queryFn: async () =>
      list<DiscordNeighbour>((await commands.get<{ neighbours?: unknown } | null>('/account/discord/neighbours'))?.neighbours),
    staleTime: 300_000,
  });

export const membersQuery = (text: string, offset: number) =>
  queryOptions({
    queryKey: socialKeys.membersPage(text, offset),
    queryFn: async (): Promise<MemberPage> => {
      const path = `/members${queryString({ query: text, offset: String(offset), limit: MEMBERS_PAGE })}`;
      const answer = await commands.get<Partial<MemberPage> | null>(path);
      const total = typeof answer?.total === 'number' && Number.isFinite(answer.total) ? answer.total : 0;
      return { items: list<Person>(answer?.items), total };
    },
    placeholderData: keepPreviousData,
  });

export const feedQuery = (scope: FeedScope) =>
  queryOptions({
    queryKey: socialKeys.feed(scope),
    queryFn: async () => list<Post>(await commands.get<unknown>(`/feed?scope=${scope}&limit=30`)),
  });

export const showcaseQuery = (userId: string) =>
  queryOptions({
    queryKey: socialKeys.showcase(userId),
    queryFn: async (): Promise<Showcase> => {
      const answer = await commands.get<Partial<Showcase> | null>(`/profiles/${encodeURIComponent(userId)}/showcase`);
      if (!answer?.profile) throw new Error('The server sent no profile.');
      return {
        profile: answer.profile,
        topGames: list(answer.topGames),
        recentAchievements: list(answer.recentAchievements),
        posts: list(answer.posts),
      };
    },
  });
