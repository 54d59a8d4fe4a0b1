import { useCallback, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { focusIsLost } from '../lib/focus';
import { errorText } from '../lib/format';
import { refreshAfterGameChange } from '../lib/gameChanged';
import { useAddToLibrary, useRemoveFromLibrary } from '../lib/library';
import { clientButtonsQuery } from '../lib/queries';
import type { InstalledGame, RunningGame } from '../lib/types';
import type { GameSummary } from '../lib/games';
import { useLaunchGame } from '../game/useLaunchGame';
import { useStopGame } from '../game/useStopGame';
import { uninstallNotice, useUninstallGame } from '../game/useUninstallGame';
import { ContextMenu } from './ContextMenu';
import { gameMenuItems } from './gameMenu';
import { GroupsModal } from './GroupsModal';

/** Opens the game menu of a game: from a right-click, or from the keyboard (no pointer then). */
export type GameMenuOpener = (event: MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>, game: GameSummary) => void;

export interface GameMenuOptions {
  /** Installed games; leave out where the menu must not know them (the Store). */
  installed?: readonly InstalledGame[];
  running?: RunningGame | null;
  onOpenGame: (game: GameSummary) => void;
  onInstall: (game: GameSummary) => void;
  /** The error line of the screen that opened the menu. */
  onError: (text: string) => void;
  /** Where the screen tells what an uninstall did; the Store, which offers none, leaves it out. */
  onNotice?: (text: string) => void;
}

export interface GameMenu {
  /** The handler of a card or a row for a right-click and for the menu keys. */
  open: GameMenuOpener;
  /** The menu and the dialogs it opens; render it once in the screen. */
  element: ReactNode;
}

interface OpenMenu {
  x: number;
  y: number;
  game: GameSummary;
  returnFocus: HTMLElement | null;
}

/** The game menu of one screen: what a right-click on a game opens, and what its entries do. */
export function useGameMenu({ installed, running, onOpenGame, onInstall, onError, onNotice }: GameMenuOptions): GameMenu {
  const client = useQueryClient();
  const buttons = useQuery(clientButtonsQuery('game-menu')).data ?? [];
  const addToLibrary = useAddToLibrary();
  const removeFromLibrary = useRemoveFromLibrary();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [groupsFor, setGroupsFor] = useState<GameSummary | null>(null);

  const launch = useLaunchGame();
  const stop = useStopGame();
  const uninstall = useUninstallGame({ onUninstalled: (filesKept) => onNotice?.(uninstallNotice(filesKept)), onError });
  const refresh = useCallback(() => refreshAfterGameChange(client), [client]);

  const favourite = useMutation<unknown, unknown, { gameId: string; favorite: boolean }>({
    mutationFn: ({ gameId, favorite }) => commands.post(`/games/${encodeURIComponent(gameId)}/favorite`, { favorite }),
    onSettled: refresh,
  });

  const run = (task: () => Promise<unknown>) =>
    task().then(refresh, (failure: unknown) => onError(errorText(failure)));
  const report = (failure: unknown) => onError(errorText(failure));

  const open = useCallback<GameMenuOpener>((event, game) => {
    const target = event.currentTarget;
    let [x, y] = 'clientX' in event ? [event.clientX, event.clientY] : [0, 0];
    // The keyboard gives no pointer position (nor does the menu key's own event): open
    // at the game instead.
    if (x === 0 && y === 0) {
      const box = target.getBoundingClientRect();
      x = box.left + 12;
      y = box.top + 12;
    }
    // Escape gives the focus back to the control of the game that had it; a menu already
    // open (the menu key's own event after its key) does not count.
    const active = document.activeElement;
    const returnFocus =
      !focusIsLost() && active instanceof HTMLElement && !active.closest('.context-menu')
        ? active
        : target.querySelector<HTMLElement>('button');
    setMenu({ x, y, game, returnFocus });
  }, []);

  const close = useCallback(() => setMenu(null), []);

  let items = null;
  if (menu) {
    const { game } = menu;
    const entry = installed?.find((g) => g.gameId === game.id) ?? null;
    items = gameMenuItems(
      { game, installed: entry, running: entry !== null && running?.gameId === game.id, closing: stop.closing, buttons },
      {
        stop: () => stop.mutate(game.id, { onError: report }),
        play: () => launch.mutate({ gameId: game.id }, { onError: report }),
        install: () => onInstall(game),
        details: () => onOpenGame(game),
        setFavourite: (favorite) => favourite.mutate({ gameId: game.id, favorite }, { onError: report }),
        setInLibrary: (inLibrary) => (inLibrary ? addToLibrary : removeFromLibrary).mutate(game.id, { onError: report }),
        groups: () => setGroupsFor(game),
        openFolder: () => void run(() => commands.openInstallFolder(game.id)),
        unlink: () => void run(() => commands.unlinkInstalled(game.id)),
        uninstall: () => entry && uninstall.ask({ gameId: game.id, title: game.title, installPath: entry.installPath }),
        openLink: (url) => void run(() => commands.openExternal(url)),
      },
    );
  }

  const element = (
    <>
      {menu && items ? (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={items}
          label={`Actions for ${menu.game.title}`}
          returnFocus={menu.returnFocus}
          onClose={close}
        />
      ) : null}
      {groupsFor ? <GroupsModal game={groupsFor} onClose={() => setGroupsFor(null)} /> : null}
      {uninstall.element}
    </>
  );

  return { open, element };
}
