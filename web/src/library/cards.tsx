// The three drawings of a game in a list (grid card, list row, detailed row) and the
// shelf of cards. Every list of games in the window is made of these.
import { useRef, type KeyboardEvent, type MouseEvent } from 'react';
import clsx from 'clsx';
import { Check, CircleOff, Clock, Download, Play, Square, Trophy } from 'lucide-react';
import { Artwork, CapabilityBadges } from '../lib/components/media';
import type { DownloadEntry } from '../downloads/downloads';
import { InstallButton } from '../game/DetailActions';
import { mainAction } from '../game/detail';
import { useFocusNextStep } from '../lib/focus';
import { formatBytes, formatPlayTime, releaseYear, UNKNOWN } from '../lib/format';
import { comingSoonTooltip, isComingSoon, type GameSummary } from '../lib/games';
import type { GameMenuOpener } from '../gamemenu/useGameMenu';
import './games.css';

export type PrimaryKind = 'play' | 'stop' | 'install' | 'add';

export interface GameDrawingProps {
  game: GameSummary;
  /** Installed on this machine. */
  installed: boolean;
  /** Opens the game's detail drawer. */
  onOpen: (game: GameSummary) => void;
  primary?: PrimaryKind;
  onPrimary?: (game: GameSummary) => void;
  /** Disables the primary button (the game is being stopped, already in the library…). */
  busy?: boolean;
  /** The game's entry in the downloads list: Install then shows the download, as the drawer does. */
  download?: DownloadEntry | null;
  onContextMenu?: GameMenuOpener;
}

const joinFacts = (parts: Array<string | null | false | undefined>) => parts.filter(Boolean).join(' · ');

/** The card's muted line: play time once played, else year and size. */
export function cardLine(game: GameSummary): string {
  if (game.playSeconds > 0) return formatPlayTime(game.playSeconds);
  return joinFacts([releaseYear(game.releaseDate), formatBytes(game.sizeBytes)]);
}

/** The keys that ask for a context menu: the menu key, and Shift+F10 where there is none. */
export const isMenuKey = (event: KeyboardEvent) => event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);

// The game menu by right-click, and by keyboard from any control of the game that has the focus.
function menuHandlers(game: GameSummary, onContextMenu: GameDrawingProps['onContextMenu']) {
  if (!onContextMenu) return {};
  return {
    onContextMenu: (event: MouseEvent<HTMLElement>) => {
      event.preventDefault();
      event.stopPropagation();
      onContextMenu(event, game);
    },
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (!isMenuKey(event)) return;
      event.preventDefault();
      event.stopPropagation();
      onContextMenu(event, game);
    },
  };
}

// The primary button turns disabled while its action runs, or for good ("In library"):
// the keyboard stays with the game, on the control that opens it.
function useFocusStaysOnGame<T extends HTMLElement>(busy: boolean) {
  const drawing = useRef<T>(null);
  useFocusNextStep(busy, () => drawing.current?.querySelector<HTMLElement>('button'));
  return drawing;
}

// A button that does nothing, so that the keyboard reaches the note too: the note is its
// description, shown beside it while it has the focus (the style sheet draws it).
function ComingSoonButton({ game }: { game: GameSummary }) {
  const note = comingSoonTooltip(game);
  return (
    <button type="button" className="btn btn-ghost coming-soon card-cta" aria-disabled="true" title={note} data-note={note}>
      <Clock size={14} aria-hidden="true" />
      Coming soon
    </button>
  );
}

interface PrimaryButtonProps {
  game: GameSummary;
  installed: boolean;
  kind: PrimaryKind;
  busy: boolean;
  download?: DownloadEntry | null;
  onPress?: (game: GameSummary) => void;
  /** Rows say "Add" where a card says "Add to library". */
  short?: boolean;
}

export function PrimaryButton({ game, installed, kind, busy, download = null, onPress, short = false }: PrimaryButtonProps) {
  const press = () => onPress?.(game);
  if (kind === 'install' && !installed) {
    // The drawer's decision, so that a card and the drawer never tell a download apart.
    const action = mainAction(game, null, false, download);
    if (action.kind === 'coming-soon') return <ComingSoonButton game={game} />;
    if (action.kind === 'install') {
      return <InstallButton action={action} className="btn btn-ghost card-cta" iconSize={14} busy={busy} onInstall={press} />;
    }
  }
  if (kind === 'play') {
    return (
      <button type="button" className="btn btn-primary card-cta" disabled={busy} onClick={press}>
        <Play size={14} aria-hidden="true" /> Play
      </button>
    );
  }
  if (kind === 'stop') {
    return (
      <button type="button" className="btn btn-danger card-cta" disabled={busy} onClick={press}>
        <Square size={14} aria-hidden="true" /> Stop
      </button>
    );
  }
  if (kind === 'install') {
    return (
      <button type="button" className="btn btn-ghost card-cta" disabled={busy} onClick={press}>
        <Download size={14} aria-hidden="true" /> {installed ? 'Installed' : 'Install'}
      </button>
    );
  }
  return (
    <button type="button" className="btn btn-ghost card-cta" disabled={busy} onClick={press}>
      {game.inLibrary ? (
        <>
          <Check size={14} aria-hidden="true" /> In library
        </>
      ) : short ? (
        'Add'
      ) : (
        'Add to library'
      )}
    </button>
  );
}

// Drawn over the cover but beside its button, so that the button's name is the whole of
// what it reads; a click on the chip opens the game as a click on the cover does.
function CardChip({ game, onOpen }: { game: GameSummary; onOpen: () => void }) {
  if (isComingSoon(game)) {
    return (
      <span className="card-chip coming-soon-chip" title={comingSoonTooltip(game)} onClick={onOpen}>
        <Clock size={11} aria-hidden="true" />
        Coming soon
      </span>
    );
  }
  if (game.isMissing) {
    return (
      <span className="card-chip missing-chip" title="No longer on the server" onClick={onOpen}>
        <CircleOff size={11} aria-hidden="true" />
        Missing
      </span>
    );
  }
  if (game.unlockedCount > 0) {
    return (
      <span className="card-chip" title="Achievements unlocked" onClick={onOpen}>
        <Trophy size={11} aria-hidden="true" />
        {game.unlockedCount}/{game.achievementCount}
      </span>
    );
  }
  return null;
}

export function GameCard({ game, installed, onOpen, primary, onPrimary, busy = false, download, onContextMenu }: GameDrawingProps) {
  const drawing = useFocusStaysOnGame<HTMLElement>(busy);
  return (
    <article
      ref={drawing}
      className={clsx('game-card', game.isMissing && 'missing')}
      {...menuHandlers(game, onContextMenu)}
    >
      <button type="button" className="game-card-art" aria-label={`Open ${game.title}`} onClick={() => onOpen(game)}>
        <Artwork path={game.art?.cover} alt={game.title} className="cover" fallbackText={game.title} />
      </button>
      <CardChip game={game} onOpen={() => onOpen(game)} />
      <div className="game-card-body">
        <span className="game-card-title truncate" title={game.title}>
          {game.title}
        </span>
        <span className="muted small truncate">{cardLine(game)}</span>
        <CapabilityBadges
          hasSaveRule={game.hasSaveRule}
          achievementCount={game.achievementCount}
          unlockedCount={game.unlockedCount}
          compact
        />
        {primary ? <PrimaryButton game={game} installed={installed} kind={primary} busy={busy} download={download} onPress={onPrimary} /> : null}
      </div>
    </article>
  );
}

/** The header above list rows: (blank), Title, Size, Played, Achievements, (blank), (blank). */
export function GameRowHead() {
  return (
    <div className="game-row-head" aria-hidden="true">
      <span />
      <span>Title</span>
      <span>Size</span>
      <span className="game-row-wide">Played</span>
      <span className="game-row-wide">Achievements</span>
      <span className="game-row-wide" />
      <span />
    </div>
  );
}

export function GameRow({ game, installed, onOpen, primary, onPrimary, busy = false, download, onContextMenu }: GameDrawingProps) {
  const achievements =
    game.achievementCount > 0 ? (
      <span className="row-chip">
        <Trophy size={11} aria-hidden="true" />
        {game.unlockedCount}/{game.achievementCount}
      </span>
    ) : (
      UNKNOWN
    );
  const state = installed ? (
    <span className="row-chip installed">Installed</span>
  ) : game.isMissing ? (
    <span className="row-chip missing-chip">Missing</span>
  ) : isComingSoon(game) ? (
    <span className="row-chip coming-soon-chip" title={game.availabilityNote ?? undefined}>
      Coming soon
    </span>
  ) : null;
  const drawing = useFocusStaysOnGame<HTMLDivElement>(busy);
  return (
    <div
      ref={drawing}
      className={clsx('game-row', game.isMissing && 'missing')}
      {...menuHandlers(game, onContextMenu)}
    >
      {/* Named by the title alone; the cells beside it are read after it, and a click on
          them still opens the game (the style sheet spreads the button over the row). */}
      <button type="button" className="game-row-main" onClick={() => onOpen(game)}>
        <Artwork path={game.art?.icon || game.art?.cover} alt="" className="row-icon" fallbackText={game.title} />
        <span className="game-row-title truncate">{game.title}</span>
      </button>
      <span className="game-row-meta muted">{joinFacts([releaseYear(game.releaseDate), formatBytes(game.sizeBytes)])}</span>
      <span className="game-row-meta game-row-wide muted">
        {game.playSeconds > 0 ? formatPlayTime(game.playSeconds) : UNKNOWN}
      </span>
      <span className="game-row-meta game-row-wide muted">{achievements}</span>
      <span className="game-row-meta game-row-wide">{state}</span>
      <div className="game-row-action">
        {primary ? (
          <PrimaryButton game={game} installed={installed} kind={primary} busy={busy} download={download} onPress={onPrimary} short />
        ) : null}
      </div>
    </div>
  );
}

export function GameDetailedRow({ game, installed, onOpen, primary, onPrimary, busy = false, download, onContextMenu }: GameDrawingProps) {
  const facts = joinFacts([
    releaseYear(game.releaseDate),
    formatBytes(game.sizeBytes),
    game.playSeconds > 0 && formatPlayTime(game.playSeconds),
  ]);
  const drawing = useFocusStaysOnGame<HTMLElement>(busy);
  return (
    <article
      ref={drawing}
      className={clsx('game-detailed', game.isMissing && 'missing')}
      {...menuHandlers(game, onContextMenu)}
    >
      <button type="button" className="game-detailed-art" aria-label={`Open ${game.title}`} onClick={() => onOpen(game)}>
        <Artwork path={game.art?.cover} alt={game.title} className="cover" fallbackText={game.title} />
      </button>
      <div className="game-detailed-body">
        <div className="game-detailed-head">
          <button type="button" className="game-detailed-title truncate" onClick={() => onOpen(game)}>
            {game.title}
          </button>
          {installed ? <span className="row-chip installed">Installed</span> : null}
          {game.isMissing ? <span className="row-chip missing-chip">Missing</span> : null}
          {!game.isMissing && isComingSoon(game) ? (
            <span className="row-chip coming-soon-chip" title={game.availabilityNote ?? undefined}>
              Coming soon
            </span>
          ) : null}
        </div>
        <span className="game-detailed-facts muted">{facts}</span>
        {game.summary ? <p className="game-detailed-summary">{game.summary}</p> : null}
        <div className="game-detailed-tags">
          {(game.genres ?? []).slice(0, 4).map((genre) => (
            <span key={genre} className="row-chip">
              {genre}
            </span>
          ))}
          {game.achievementCount > 0 ? (
            <span className="row-chip">
              <Trophy size={11} aria-hidden="true" />
              {game.unlockedCount}/{game.achievementCount}
            </span>
          ) : null}
        </div>
      </div>
      <div className="game-detailed-action">
        {primary ? (
          <PrimaryButton game={game} installed={installed} kind={primary} busy={busy} download={download} onPress={onPrimary} short />
        ) : null}
      </div>
    </article>
  );
}

export interface ShelfProps {
  games: GameSummary[];
  onOpen: (game: GameSummary) => void;
  emptyMessage?: string;
  onContextMenu?: GameDrawingProps['onContextMenu'];
  /** Game ids installed on this machine (the cards show no primary button, so this only marks them). */
  installedIds?: ReadonlySet<string>;
}

/** A row of cards side by side, without primary buttons (the home screen's lists). */
export function Shelf({ games, onOpen, emptyMessage, onContextMenu, installedIds }: ShelfProps) {
  if (games.length === 0) return emptyMessage ? <p className="muted">{emptyMessage}</p> : null;
  return (
    <div className="shelf">
      {games.map((game) => (
        <GameCard
          key={game.id}
          game={game}
          installed={installedIds?.has(game.id) ?? false}
          onOpen={onOpen}
          onContextMenu={onContextMenu}
        />
      ))}
    </div>
  );
}
