import { queryOptions } from '@tanstack/react-query';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { StorageLocation } from '../lib/types';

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
