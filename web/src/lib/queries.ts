import { queryOptions } from '@tanstack/react-query';
import { listIn, listOf, numberIn } from './answers';
import { commands } from './commands';
import { keys } from './keys';
import type { ThemeTokens } from '../shared/presets';
import type { ClientButton, InstalledGame, ServerNotification } from './types';

/** Members of GET "/public/info" that the client reads. */
export interface PublicInfo {
  clientVersion?: string;
  downloadFileName?: string;
  theme?: { preset?: string; tokens?: Partial<ThemeTokens> } | null;
  [member: string]: unknown;
}

export const settingsQuery = () =>
  queryOptions({ queryKey: keys.settings, queryFn: () => commands.getSettings() });

export const publicInfoQuery = () =>
  queryOptions({
    queryKey: keys.publicInfo,
    queryFn: () => commands.get<PublicInfo>('/public/info'),
    staleTime: 300_000,
  });

export const clientVersionQuery = () =>
  queryOptions({
    queryKey: keys.clientVersion,
    queryFn: () => commands.clientVersion(),
    staleTime: Infinity,
  });

export const installedQuery = () =>
  queryOptions({ queryKey: keys.installed, queryFn: async () => listOf<InstalledGame>(await commands.listInstalled()) });

/** The game running now, or null. Polled: a game can end or start without this page. */
export const runningQuery = () =>
  queryOptions({
    queryKey: keys.running,
    queryFn: async () => (await commands.runningGame()) ?? null,
    refetchInterval: 20_000,
  });

/** GET "/notifications": the newest notifications and how many are unread. */
export interface NotificationList {
  unreadCount: number;
  items: ServerNotification[];
}

export const notificationsQuery = () =>
  queryOptions({
    queryKey: keys.notifications,
    queryFn: async (): Promise<NotificationList> => {
      const answer = await commands.get('/notifications?limit=15');
      return { unreadCount: numberIn(answer, 'unreadCount') ?? 0, items: listIn<ServerNotification>(answer, 'items') };
    },
    refetchInterval: 60_000,
  });

/** The number of unread messages over all conversations. */
export const unreadMessagesQuery = () =>
  queryOptions({
    queryKey: keys.unreadMessages,
    queryFn: async () => numberIn(await commands.get('/messages/unread'), 'unread') ?? 0,
    refetchInterval: 120_000,
  });

export const clientButtonsQuery = (placement: string) =>
  queryOptions({
    queryKey: keys.clientButtons(placement),
    queryFn: async () =>
      listOf<ClientButton>(await commands.get(`/client-buttons?placement=${encodeURIComponent(placement)}`)),
    staleTime: 300_000,
  });
