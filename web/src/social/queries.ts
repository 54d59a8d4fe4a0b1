// The social cache: its keys and the reads behind them.
import { keepPreviousData, queryOptions } from '@tanstack/react-query';
import { listIn, listOf, memberOf, numberIn } from '../lib/answers';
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

export const friendsQuery = () =>
  queryOptions({
    queryKey: socialKeys.friendsList,
    queryFn: async () => listOf<FriendEntry>(await commands.get('/friends')),
  });

export const friendRequestsQuery = () =>
  queryOptions({
    queryKey: socialKeys.friendRequests,
    queryFn: async (): Promise<FriendRequests> => {
      const answer = await commands.get('/friends/requests');
      return { incoming: listIn(answer, 'incoming'), outgoing: listIn(answer, 'outgoing') };
    },
  });

/** A search only runs for more than one character: one letter would match nearly everyone. */
export const searchable = (text: string) => text.trim().length > 1;

export const friendSearchQuery = (text: string) =>
  queryOptions({
    queryKey: socialKeys.friendSearch(text),
    queryFn: async () => listOf<Person>(await commands.get(`/profiles${queryString({ query: text })}`)),
    enabled: searchable(text),
  });

export const discordNeighboursQuery = () =>
  queryOptions({
    queryKey: socialKeys.discordNeighbours,
    queryFn: async () => listIn<DiscordNeighbour>(await commands.get('/account/discord/neighbours'), 'neighbours'),
    staleTime: 300_000,
  });

export const membersQuery = (text: string, offset: number) =>
  queryOptions({
    queryKey: socialKeys.membersPage(text, offset),
    queryFn: async (): Promise<MemberPage> => {
      const path = `/members${queryString({ query: text, offset: String(offset), limit: MEMBERS_PAGE })}`;
      const answer = await commands.get(path);
      return { items: listIn<Person>(answer, 'items'), total: numberIn(answer, 'total') ?? 0 };
    },
    placeholderData: keepPreviousData,
  });

export const feedQuery = (scope: FeedScope) =>
  queryOptions({
    queryKey: socialKeys.feed(scope),
    queryFn: async () => listOf<Post>(await commands.get(`/feed?scope=${scope}&limit=30`)),
  });

export const showcaseQuery = (userId: string) =>
  queryOptions({
    queryKey: socialKeys.showcase(userId),
    queryFn: async (): Promise<Showcase> => {
      const answer = await commands.get(`/profiles/${encodeURIComponent(userId)}/showcase`);
      const profile = memberOf(answer, 'profile') as Showcase['profile'] | undefined;
      if (!profile) throw new Error('The server sent no profile.');
      return {
        profile,
        topGames: listIn(answer, 'topGames'),
        recentAchievements: listIn(answer, 'recentAchievements'),
        posts: listIn(answer, 'posts'),
      };
    },
  });
