import { useState, type ReactNode } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { ConfirmDialog } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { refreshAfterGameChange } from '../lib/gameChanged';

export const UNINSTALLED_NOTICE = 'Uninstalled. Your cloud saves were left untouched.';
export const FILES_KEPT_NOTICE = 'Removed from the library. Its files were kept because another game uses them.';

/** What an uninstall did: a folder another game uses keeps its files. */
export const uninstallNotice = (filesKept: boolean) => (filesKept ? FILES_KEPT_NOTICE : UNINSTALLED_NOTICE);

/**
 * The question asked before an uninstall acts. The folder is set apart as a path, which
 * breaks where it must rather than run past the dialog's edge, and its tooltip holds it
 * whole.
 */
export function UninstallQuestion({ title, installPath }: { title: string; installPath: string }) {
  return (
    <>
      Delete every file of "{title}" from{' '}
      <span className="path" title={installPath}>
        {installPath}
      </span>
      ?<br />
      <br />
      Cloud saves are kept.
    </>
  );
}

export interface UninstallTarget {
  gameId: string;
  title: string;
  installPath: string;
}

export interface UninstallOptions {
  /** The uninstall answered; `filesKept` when another game's folder kept the files. */
  onUninstalled: (filesKept: boolean) => void;
  onError: (text: string) => void;
}

export interface UninstallGame {
  /** Asks the question; only a yes uninstalls. */
  ask: (target: UninstallTarget) => void;
  pending: boolean;
  /** The question while it is asked; render it once in the screen. */
  element: ReactNode;
}

/**
 * Uninstalls a game after asking; on success everything that shows the game's
 * state is refreshed. The drawer and the game menu both uninstall through this.
 */
export function useUninstallGame({ onUninstalled, onError }: UninstallOptions): UninstallGame {
  const client = useQueryClient();
  const [asking, setAsking] = useState<UninstallTarget | null>(null);
  const uninstall = useMutation({
    mutationFn: (gameId: string) => commands.uninstall(gameId),
    onSuccess: () => {
      refreshAfterGameChange(client);
      // The back end has dismissed the game's finished download: the list follows it.
      void client.invalidateQueries({ queryKey: keys.downloads });
    },
  });

  const confirm = () => {
    if (!asking) return;
    uninstall.mutate(asking.gameId, {
      onSuccess: (answer) => onUninstalled(answer?.filesKept === true),
      onError: (failure) => onError(errorText(failure)),
      onSettled: () => setAsking(null),
    });
  };

  const element = asking ? (
    <ConfirmDialog
      title={`Uninstall ${asking.title}?`}
      message={<UninstallQuestion title={asking.title} installPath={asking.installPath} />}
      confirmLabel="Uninstall"
      pending={uninstall.isPending}
      onConfirm={confirm}
      onCancel={() => setAsking(null)}
    />
  ) : null;

  return { ask: setAsking, pending: uninstall.isPending, element };
}
