import { useCallback } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { keys } from '../lib/keys';
import type { SaveRule, Settings } from '../lib/types';
import { pullNewerCloudSave } from './beforePlay';
import { backupFolderOf, showSaveNotice } from './notices';

/**
 * The first step of the drawer's Play, for an installed game with its first
 * save rule (null: none); resolves when the game may start.
 */
export type SaveCheckBeforePlay = (gameId: string, title: string, rule: SaveRule | null) => Promise<void>;

export function useSaveCheckBeforePlay(): SaveCheckBeforePlay {
  const queryClient = useQueryClient();
  return useCallback(
    (gameId: string, title: string, rule: SaveRule | null) =>
      pullNewerCloudSave(gameId, rule, {
        settings: queryClient.getQueryData<Settings>(keys.settings),
        // Nothing is overwritten in silence: the member learns which copy won and where the other is kept.
        onReplacedAutomatically: (folder) =>
          showSaveNotice(
            'The cloud’s save was used',
            `${title}: the cloud’s copy replaced this machine’s, which is kept in ${backupFolderOf(folder)}.`,
          ),
        onChanged: () => void queryClient.invalidateQueries({ queryKey: keys.saves(gameId) }),
      }),
    [queryClient],
  );
}
