// Which entries the game menu offers for one game, in their order.
import {
  Check,
  Clock,
  Download,
  ExternalLink,
  FolderOpen,
  FolderPlus,
  Heart,
  HeartOff,
  Info,
  Link2Off,
  Play,
  Square,
  Trash2,
  X,
} from 'lucide-react';
import { customButtonIcon } from '../lib/customButtonIcon';
import type { ClientButton, InstalledGame } from '../lib/types';
import { isComingSoon, type GameSummary } from '../lib/games';
import { SEPARATOR, type MenuItem } from './ContextMenu';

export interface GameMenuActions {
  stop: () => void;
  play: () => void;
  install: () => void;
  details: () => void;
  setFavourite: (favourite: boolean) => void;
  setInLibrary: (inLibrary: boolean) => void;
  groups: () => void;
  openFolder: () => void;
  unlink: () => void;
  uninstall: () => void;
  openLink: (url: string) => void;
}

export interface GameMenuFor {
  game: GameSummary;
  /** The game's installed-games entry; always none in the Store. */
  installed: InstalledGame | null;
  running: boolean;
  /** A Stop pressed anywhere is under way: the game is closing. */
  closing?: boolean;
  /** The operator's buttons with placement "game-menu". */
  buttons: readonly ClientButton[];
}

const ICON = 15;
export const QUIT_FIRST = 'Quit the game first';

export function gameMenuItems({ game, installed, running, closing = false, buttons }: GameMenuFor, act: GameMenuActions): MenuItem[] {
  const items: MenuItem[] = [];
  if (installed && running) {
    items.push({
      kind: 'entry',
      label: 'Stop',
      icon: <Square size={ICON} />,
      disabled: closing,
      reason: closing ? 'Closing…' : undefined,
      run: act.stop,
    });
  } else if (installed) {
    items.push({ kind: 'entry', label: 'Play', icon: <Play size={ICON} />, run: act.play });
  } else {
    const soon = isComingSoon(game);
    const reason = game.isMissing
      ? 'This game is no longer on the server'
      : soon
        ? game.availabilityNote || 'Not ready to install yet'
        : undefined;
    items.push({
      kind: 'entry',
      label: soon ? 'Coming soon' : 'Install',
      icon: soon ? <Clock size={ICON} /> : <Download size={ICON} />,
      disabled: reason !== undefined,
      reason,
      run: act.install,
    });
  }
  items.push({ kind: 'entry', label: 'View details', icon: <Info size={ICON} />, run: act.details });
  items.push(SEPARATOR);
  items.push(
    game.isFavorite
      ? { kind: 'entry', label: 'Remove from favourites', icon: <HeartOff size={ICON} />, run: () => act.setFavourite(false) }
      : { kind: 'entry', label: 'Add to favourites', icon: <Heart size={ICON} />, run: () => act.setFavourite(true) },
  );
  items.push(
    game.inLibrary
      ? { kind: 'entry', label: 'Remove from library', icon: <X size={ICON} />, run: () => act.setInLibrary(false) }
      : { kind: 'entry', label: 'Add to library', icon: <Check size={ICON} />, run: () => act.setInLibrary(true) },
  );
  items.push({ kind: 'entry', label: 'Add to group…', icon: <FolderPlus size={ICON} />, run: act.groups });
  if (installed) {
    const busy = running ? { disabled: true, reason: QUIT_FIRST } : {};
    items.push(SEPARATOR);
    items.push({ kind: 'entry', label: 'Open install folder', icon: <FolderOpen size={ICON} />, run: act.openFolder });
    items.push({ kind: 'entry', label: 'Remove from this PC (keep files)', icon: <Link2Off size={ICON} />, run: act.unlink, ...busy });
    items.push({ kind: 'entry', label: 'Uninstall (delete files)', icon: <Trash2 size={ICON} />, danger: true, run: act.uninstall, ...busy });
  }
  if (buttons.length > 0) {
    items.push(SEPARATOR);
    for (const button of buttons) {
      items.push({
        kind: 'entry',
        label: button.label,
        icon: customButtonIcon(button.icon, ICON) ?? <ExternalLink size={ICON} />,
        run: () => act.openLink(button.url),
      });
    }
  }
  return items;
}
