import { queryOptions } from '@tanstack/react-query';
import { commands } from './commands';
import { keys } from './keys';
import type { ThemeTokens } from '../shared/presets';
import type { ClientButton, NotificationList } from './types';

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
  queryOptions({ queryKey: keys.installed, queryFn: () => commands.listInstalled() });

/** The game running now, or null. Polled: a game can end or start without this page. */
export const runningQuery = () =>
  queryOptions({
    queryKey: keys.running,
    queryFn: async () => (await commands.runningGame()) ?? null,
    refetchInterval: 20_000,
  });

export const notificationsQuery = () =>
  queryOptions({
    queryKey: keys.notifications,
    queryFn: () => commands.get<NotificationList>('/notifications?limit=15'),
    refetchInterval: 60_000,
  });

/** The number of unread messages over all conversations. */
export const unreadMessagesQuery = () =>
  queryOptions({
    queryKey: keys.unreadMessages,
    queryFn: async () => {
      const answer = await commands.get<{ unread?: unknown } | null>('/messages/unread');
      const unread = answer?.unread;
      return typeof unread === 'number' && Number.isFinite(unread) ? unread : 0;
    },
    refetchInterval: 120_000,
  });

export const clientButtonsQuery = (placement: string) =>
  queryOptions({
    queryKey: keys.clientButtons(placement),
    queryFn: async () => {
      const answer = await commands.get<unknown>(`/client-buttons?placement=${encodeURIComponent(placement)}`);
      return Array.isArray(answer) ? (answer as ClientButton[]) : [];
    },
    staleTime: 300_000,
  });
