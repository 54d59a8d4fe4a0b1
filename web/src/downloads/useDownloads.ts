import { createContext, useCallback, useContext, useEffect, useMemo, useRef } from 'react';
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { EVENTS, useEvent } from '../lib/events';
import { keys } from '../lib/keys';
import { installedQuery } from '../lib/queries';
import {
  activeDownloadCount,
  finishFailureText,
  patchDownload,
  readSnapshot,
  upsertDownload,
  type DownloadEntry,
  UNPACKING_TEXT,
} from './downloads';
import { downloadsQuery } from './queries';

export interface DownloadsControl {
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

const NONE: DownloadEntry[] = [];

/** The games whose entries are completed, as one text that changes only when they do. */
const completedGames = (list: DownloadEntry[]) =>
  list
    .filter((e) => e.status === 'completed')
    .map((e) => e.game_id)
    .join('\n');

/**
 * What the signed-in window does with its downloads list: reads it, keeps it up to
 * date from the progress events, turns every completed download into an installed
 * game, and passes the actions on. The list lives in the query cache; events and
 * install answers change it there one update at a time, so a progress event and an
 * install answer that arrive together both take effect. This hook draws none of it:
 * a progress event comes every 400 ms while a download runs, and only what shows the
 * list (useDownloadList, useDownloadOf, useActiveDownloadCount) is drawn again, each
 * only when what it shows has changed.
 */
export function useDownloads(signedIn: boolean): DownloadsControl {
  const queryClient = useQueryClient();
  const { data: completed = '' } = useQuery({ ...downloadsQuery(), enabled: signedIn, select: completedGames });
  // Games whose finish_install is under way: never two at once for one game.
  const finishing = useRef(new Set<string>());
  // Games finished since signing in: a listed entry is finished once, an event's each time.
  const finished = useRef(new Set<string>());

  const change = useCallback(
    (edit: (list: DownloadEntry[]) => DownloadEntry[]) =>
      queryClient.setQueryData(downloadsQuery().queryKey, (list) => list && edit(list)),
    [queryClient],
  );

  const finish = useCallback(
    (entry: DownloadEntry) => {
      const gameId = entry.game_id;
      if (entry.status !== 'completed' || finishing.current.has(gameId)) return;
      finishing.current.add(gameId);
      finished.current.add(gameId);
      change((list) => patchDownload(list, gameId, { status: 'installing', current_file: UNPACKING_TEXT }));
      // Only an entry still showing the unpacking takes the answer: one that
      // was queued again meanwhile follows the back end instead.
      const settle = (patch: Partial<DownloadEntry>) =>
        change((list) =>
          list.some((e) => e.game_id === gameId && e.status === 'installing') ? patchDownload(list, gameId, patch) : list,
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
    [queryClient, change],
  );

  // What completed while the window was closed (or signed out) is still listed as completed.
  useEffect(() => {
    if (!signedIn || !completed) return;
    const downloads = queryClient.getQueryData(downloadsQuery().queryKey) ?? NONE;
    for (const entry of downloads) if (!finished.current.has(entry.game_id)) finish(entry);
  }, [signedIn, completed, finish, queryClient]);

  // The next member's list is read afresh, whatever else the sign-out kept.
  useEffect(() => {
    if (signedIn) return;
    finished.current.clear();
    void queryClient.resetQueries({ queryKey: downloadsQuery().queryKey, exact: true });
  }, [signedIn, queryClient]);

  useEvent(EVENTS.downloadProgress, (payload) => {
    if (!signedIn) return;
    const entry = readSnapshot(payload);
    if (!entry) return;
    queryClient.setQueryData(downloadsQuery().queryKey, (list = NONE) => upsertDownload(list, entry));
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
  const dismiss = useCallback(
    (gameId: string, deleteFiles: boolean) => {
      commands.clearDownload(gameId, deleteFiles).catch(ignore);
      change((list) => list.filter((e) => e.game_id !== gameId));
    },
    [change],
  );

  return useMemo(() => ({ pause, resume, cancel, dismiss }), [pause, resume, cancel, dismiss]);
}

/**
 * True where a drawer or dialog covers what reads the list (the window's scroll area
 * under an open overlay). What is covered keeps the entry it showed and follows the list
 * again once uncovered: the web view, drawing without a GPU, repaints the whole scroll
 * area when a change under the overlay comes in the same frame as one in the overlay, a
 * frame for every progress event that the member barely sees through the backdrop.
 */
export const CoveredByOverlay = createContext(false);

// Readers of the list that useDownloads reads and keeps: each is drawn again only when
// what it selects is another value, never for a change elsewhere in the list.
function useDownloadsSelection<T>(select: (list: DownloadEntry[]) => T, covered = false): T | undefined {
  return useQuery({ ...downloadsQuery(), enabled: false, select, subscribed: !covered }).data;
}

const wholeList = (list: DownloadEntry[]) => list;

/** The whole list, for the drawer that shows every entry. */
export function useDownloadList(): DownloadEntry[] {
  return useDownloadsSelection(wholeList) ?? NONE;
}

/**
 * One game's entry, or null; an event about another game leaves it as it is, and so
 * does every event while an overlay covers the reader.
 */
export function useDownloadOf(gameId: string): DownloadEntry | null {
  const select = useCallback((list: DownloadEntry[]) => list.find((e) => e.game_id === gameId) ?? null, [gameId]);
  return useDownloadsSelection(select, useContext(CoveredByOverlay)) ?? null;
}

/** The downloads under way, for the sidebar's count. */
export function useActiveDownloadCount(): number {
  return useDownloadsSelection(activeDownloadCount) ?? 0;
}
