import type { LibraryView } from '../lib/types';
import { useDownloadOf } from '../downloads/useDownloads';
import type { GameMenuOpener } from '../gamemenu/useGameMenu';
import { GameCard, GameDetailedRow, GameRow, GameRowHead, type GameDrawingProps, type PrimaryKind } from './cards';
import type { GameSummary } from '../lib/games';
import { useWindowedList, type WindowOptions } from './windowing';

export interface GameLayoutProps {
  games: readonly GameSummary[];
  layout: LibraryView;
  installedIds: ReadonlySet<string>;
  onOpen: (game: GameSummary) => void;
  /** The primary action of each game, if any. */
  primaryFor?: (game: GameSummary, installed: boolean) => PrimaryKind | undefined;
  busyFor?: (game: GameSummary) => boolean;
  /** Each game shows its entry in the downloads list, if it has one. */
  showsDownloads?: boolean;
  onPrimary?: (game: GameSummary, kind: PrimaryKind) => void;
  onContextMenu?: GameMenuOpener;
}

// Measures of the style sheet (games.css): the narrowest grid column, the gaps, and
// row heights good enough until the first row has been measured.
const GRID: WindowOptions = { columnMin: 158, gap: 16, estimate: 360 };
const ROWS: WindowOptions = { gap: 6, estimate: 58 };
const DETAILED: WindowOptions = { gap: 10, estimate: 172 };

type Drawing = typeof GameCard;

// A game with its entry in the downloads list, which it reads for itself: a progress
// event draws the game that downloads and no other game of the list.
function WithDownload({ Draw, ...props }: GameDrawingProps & { Draw: Drawing }) {
  return <Draw {...props} download={useDownloadOf(props.game.id)} />;
}

function Items({ games, Draw, props }: { games: readonly GameSummary[]; Draw: Drawing; props: GameLayoutProps }) {
  return games.map((game) => {
    const installed = props.installedIds.has(game.id);
    const primary = props.primaryFor?.(game, installed);
    const drawing: GameDrawingProps = {
      game,
      installed,
      onOpen: props.onOpen,
      primary,
      busy: props.busyFor?.(game) ?? false,
      onPrimary: primary && props.onPrimary ? (g) => props.onPrimary!(g, primary) : undefined,
      onContextMenu: props.onContextMenu,
    };
    return props.showsDownloads ? (
      <WithDownload key={game.id} Draw={Draw} {...drawing} />
    ) : (
      <Draw key={game.id} {...drawing} download={null} />
    );
  });
}

function Grid(props: GameLayoutProps) {
  const { ref, items, columns, paddingTop, paddingBottom } = useWindowedList(props.games, GRID);
  const style = {
    paddingTop,
    paddingBottom,
    gridTemplateColumns: columns ? `repeat(${columns}, minmax(0, 1fr))` : undefined,
  };
  return (
    <div ref={ref} className="grid" style={style} data-count={props.games.length}>
      <Items games={items} Draw={GameCard} props={props} />
    </div>
  );
}

function Rows(props: GameLayoutProps) {
  const { ref, items, paddingTop, paddingBottom } = useWindowedList(props.games, ROWS);
  return (
    <div className="game-rows" data-count={props.games.length}>
      <GameRowHead />
      <div ref={ref} className="game-rows-body" style={{ paddingTop, paddingBottom }}>
        <Items games={items} Draw={GameRow} props={props} />
      </div>
    </div>
  );
}

function Detailed(props: GameLayoutProps) {
  const { ref, items, paddingTop, paddingBottom } = useWindowedList(props.games, DETAILED);
  return (
    <div ref={ref} className="game-detailed-list" style={{ paddingTop, paddingBottom }} data-count={props.games.length}>
      <Items games={items} Draw={GameDetailedRow} props={props} />
    </div>
  );
}

/**
 * A list of games in one of the three drawings, drawing only what is on screen; the
 * list's `data-count` says how many games it holds.
 */
export function GameLayout(props: GameLayoutProps) {
  if (props.layout === 'list') return <Rows {...props} />;
  if (props.layout === 'detailed') return <Detailed {...props} />;
  return <Grid {...props} />;
}
