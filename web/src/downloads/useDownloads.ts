import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { EVENTS, useEvent } from '../lib/events';
import { keys } from '../lib/keys';
import { installedQuery } from '../lib/queries';
import {
  activeDownloadCount,
  asInstalling,
  finishFailureText,
  patchDownload,
  readSnapshot,
  sortDownloads,
  upsertDownload,
  type DownloadEntry,
  UNPACKING_TEXT,
} from './downloads';

export interface DownloadsControl {
  downloads: DownloadEntry[];
  activeCount: number;
  pause: (gameId: string) => void;
  resume: (gameId: string) => void;
  cancel: (gameId: string, deleteFiles: boolean) => void;
  dismiss: (gameId: string, deleteFiles: boolean) => void;
}

const ignore = () => undefined;

async function isInstalled(client: QueryClient, gameId: string): Promise<boolean> {
  try {
    const installed = await client.fetchQuery({ ...installedQuery(), staleTime: 0 });
    return installed.some((game) => game.gameId === gameId);
  } catch {
    return false;
  }
}

/**
 * The downloads list of the signed-in window, and the step that turns every
 * completed download into an installed game. The list changes only through
 * whole-list updates, so a progress event and an install answer that arrive
 * together both take effect.
 */
export function useDownloads(signedIn: boolean): DownloadsControl {
  const queryClient = useQueryClient();
  const [downloads, setDownloads] = useState<DownloadEntry[]>([]);
  // Games whose finish_install is under way: never two at once for one game.
  const finishing = useRef(new Set<string>());
  // Games heard of (or dismissed) since the list was asked for: the list's
  // answer is older than what they show.
  const touched = useRef<Set<string> | null>(null);

  const shown = useCallback(
    (entry: DownloadEntry) =>
      entry.status === 'completed' && finishing.current.has(entry.game_id) ? asInstalling(entry) : entry,
    [],
  );

  const finish = useCallback(
    (entry: DownloadEntry) => {
      const gameId = entry.game_id;
      if (entry.status !== 'completed' || finishing.current.has(gameId)) return;
      finishing.current.add(gameId);
      setDownloads((list) => patchDownload(list, gameId, { status: 'installing', current_file: UNPACKING_TEXT }));
      // Only an entry still showing the unpacking takes the answer: one that
      // was queued again meanwhile follows the back end instead.
      const settle = (patch: Partial<DownloadEntry>) =>
        setDownloads((list) =>
          list.some((e) => e.game_id === gameId && e.status === 'installing')
            ? patchDownload(list, gameId, patch)
            : list,
        );
      commands
        .finishInstall(gameId, entry.title, entry.destination)
        .then(
          () => {
            settle({ status: 'completed', current_file: null, error: null });
            void queryClient.invalidateQueries({ queryKey: keys.installed });
          },
          async (failure: unknown) => {
            // A game that is installed already (its package long gone) is no
            // failure: it must not turn red at every start.
            if (await isInstalled(queryClient, gameId)) {
              settle({ status: 'completed', current_file: null, error: null });
            } else {
              settle({ status: 'failed', current_file: null, error: finishFailureText(failure) });
            }
          },
        )
        .finally(() => finishing.current.delete(gameId));
    },
    [queryClient],
  );

  // Whether the next answer is the first since signing in: that one finishes what
  // completed while the window was closed.
  const firstRead = useRef(true);
  useEffect(() => {
    if (!signedIn) firstRead.current = true;
  }, [signedIn]);

  // The list as the back end has it: read at sign-in, and again whenever something
  // refreshes ["downloads"] (an uninstall, which dismisses the game's finished entry).
  useQuery({
    queryKey: keys.downloads,
    queryFn: async ({ signal }) => {
      const since = new Set<string>();
      touched.current = since;
      try {
        const answer = await commands.listDownloads();
        // Signed out meanwhile, or a newer read under way: this answer is not wanted.
        if (signal.aborted) return [];
        const fresh = listOf<unknown>(answer)
          .map(readSnapshot)
          .filter((e): e is DownloadEntry => e !== null && !since.has(e.game_id));
        setDownloads((current) => sortDownloads([...fresh.map(shown), ...current.filter((e) => since.has(e.game_id))]));
        if (firstRead.current) {
          firstRead.current = false;
          for (const entry of fresh) finish(entry);
        }
        return fresh;
      } finally {
        if (touched.current === since) touched.current = null;
      }
    },
    enabled: signedIn,
    // Only a refresh asks again: every change in between arrives as an event.
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    retry: false,
  });

  useEvent(EVENTS.downloadProgress, (payload) => {
    if (!signedIn) return;
    const entry = readSnapshot(payload);
    if (!entry) return;
    touched.current?.add(entry.game_id);
    const showing = shown(entry);
    setDownloads((list) => upsertDownload(list, showing));
    finish(entry);
  });

  const pause = useCallback((gameId: string) => {
    commands.pauseDownload(gameId).catch(ignore);
  }, []);
  const resume = useCallback((gameId: string) => {
    commands.startDownload(gameId).catch(ignore);
  }, []);
  const cancel = useCallback((gameId: string, deleteFiles: boolean) => {
    commands.cancelDownload(gameId, deleteFiles).catch(ignore);
  }, []);
  const dismiss = useCallback((gameId: string, deleteFiles: boolean) => {
    commands.clearDownload(gameId, deleteFiles).catch(ignore);
    touched.current?.add(gameId);
    setDownloads((list) => list.filter((e) => e.game_id !== gameId));
  }, []);

  return useMemo(
    () => ({ downloads, activeCount: activeDownloadCount(downloads), pause, resume, cancel, dismiss }),
    [downloads, pause, resume, cancel, dismiss],
  );
}
