import clsx from 'clsx';
import { Clock, Download, FolderOpen, Play, Square, Trash2 } from 'lucide-react';
import { Spinner } from '../lib/components/blocks';
import type { InstalledGame } from '../lib/types';
import type { DownloadEntry } from '../downloads/downloads';
import { mainAction, type GameDetail, type MainAction } from './detail';

export interface DetailActionsProps {
  game: GameDetail;
  installed: InstalledGame | null;
  isRunning: boolean;
  download: DownloadEntry | null;
  onPlay: () => void;
  playing: boolean;
  onStop: () => void;
  stopping: boolean;
  onInstall: () => void;
  onAddToLibrary: () => void;
  adding: boolean;
  onBrowse: () => void;
  onUninstall: () => void;
  uninstalling: boolean;
}

export function DetailActions(props: DetailActionsProps) {
  const { game, installed, isRunning } = props;
  return (
    <div className="detail-actions">
      <MainButton {...props} />
      {game.inLibrary === false ? (
        <button type="button" className="btn btn-lg btn-ghost" disabled={props.adding} onClick={props.onAddToLibrary}>
          Add to library
        </button>
      ) : null}
      {installed ? (
        <button type="button" className="btn btn-lg" onClick={props.onBrowse}>
          <FolderOpen size={16} aria-hidden="true" />
          Browse files
        </button>
      ) : null}
      {installed ? (
        <button
          type="button"
          className="btn btn-lg btn-danger"
          disabled={isRunning || props.uninstalling}
          onClick={props.onUninstall}
        >
          <Trash2 size={16} aria-hidden="true" />
          Uninstall
        </button>
      ) : null}
    </div>
  );
}

function MainButton({ game, installed, isRunning, download, onPlay, playing, onStop, stopping, onInstall }: DetailActionsProps) {
  const action = mainAction(game, installed, isRunning, download);
  switch (action.kind) {
    case 'stop':
      return (
        <button type="button" className="btn btn-lg btn-danger" disabled={stopping} onClick={onStop}>
          <Square size={16} aria-hidden="true" />
          {stopping ? 'Closing…' : 'Stop'}
        </button>
      );
    case 'play':
      return (
        <button type="button" className="btn btn-lg btn-primary" disabled={playing} onClick={onPlay}>
          <Play size={16} aria-hidden="true" />
          {playing ? 'Starting…' : 'Play'}
        </button>
      );
    case 'coming-soon':
      return (
        <span className="btn btn-lg coming-soon" title={action.note ?? undefined}>
          <Clock size={16} aria-hidden="true" />
          Coming soon
        </span>
      );
    default:
      return <InstallButton action={action} className="btn btn-lg btn-primary" iconSize={16} onInstall={onInstall} />;
  }
}

export interface InstallButtonProps {
  action: Extract<MainAction, { kind: 'install' }>;
  className: string;
  iconSize: number;
  /** Disabled besides what the action says: another action on the game runs. */
  busy?: boolean;
  onInstall: () => void;
}

/** Install, or the game's download as it stands: the drawer's main action and a Library card's alike. */
export function InstallButton({ action, className, iconSize, busy = false, onInstall }: InstallButtonProps) {
  // A download under way keeps its button focusable, only marked disabled:
  // the focus stays on it as the install starts, and its progress reads out.
  return (
    <button
      type="button"
      className={clsx(className, action.active && 'btn-installing')}
      disabled={busy || (action.disabled && !action.active)}
      aria-disabled={action.active ? 'true' : undefined}
      onClick={action.disabled ? undefined : onInstall}
    >
      {action.active ? <Spinner /> : <Download size={iconSize} aria-hidden="true" />}
      {action.label}
    </button>
  );
}
