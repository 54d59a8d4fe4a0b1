import { queryOptions } from '@tanstack/react-query';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { StorageLocation } from '../lib/types';
import { readSnapshot, settleListAnswer, type DownloadEntry } from './downloads';

/** The storage locations with their free space; the settings screen shares the key. */
export const storageLocationsQuery = () =>
  queryOptions({
    queryKey: keys.storageLocations,
    queryFn: async () => listOf<StorageLocation>(await commands.listStorageLocations()),
  });

/** The default location's volume, polled while the downloads drawer is open. */
export const diskUsageQuery = () =>
  queryOptions({
    queryKey: keys.diskUsage,
    queryFn: () => commands.diskUsage(),
    refetchInterval: 30_000,
  });

/**
 * The downloads list of the window: read from the back end at sign-in and on a
 * refresh (an uninstall takes the game's finished entry out of the queue), and
 * kept up to date in between by the progress events, which write into it.
 */
export const downloadsQuery = () =>
  queryOptions({
    queryKey: keys.downloads,
    queryFn: async ({ client }): Promise<DownloadEntry[]> => {
      const before = client.getQueryData<DownloadEntry[]>(keys.downloads) ?? [];
      const answer = listOf<unknown>(await commands.listDownloads())
        .map(readSnapshot)
        .filter((e): e is DownloadEntry => e !== null);
      return settleListAnswer(answer, before, client.getQueryData<DownloadEntry[]>(keys.downloads) ?? []);
    },
    // Only a refresh asks again: every change in between arrives as an event.
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    retry: false,
    // What a read keeps of the list tells changed entries by their identity.
    structuralSharing: false,
  });
