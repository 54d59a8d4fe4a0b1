import { queryOptions } from '@tanstack/react-query';
import { commands } from './commands';
import { keys } from './keys';
import type { ThemeTokens } from '../shared/presets';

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
