import { useEffect, useMemo, useRef, useState } from 'react';
import clsx from 'clsx';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { FolderSearch, LayoutGrid, List, Rows3 } from 'lucide-react';
import { CoverGridSkeleton, EmptyState, ErrorLine } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { settingsQuery } from '../lib/queries';
import type { InstalledGame, LibraryView, RunningGame } from '../lib/types';
import { useDebouncedValue } from '../lib/useDebouncedValue';
import { useConnectivity } from '../session/ConnectivityProvider';
import { collectionsQuery, type Collection } from '../gamemenu/groups';
import { useGameMenu } from '../gamemenu/useGameMenu';
import { InstallDialog } from '../downloads/InstallDialog';
import { useLaunchGame } from '../game/useLaunchGame';
import { useStopGame } from '../game/useStopGame';
import { ImportDrawer } from '../import/ImportDrawer';
import type { PrimaryKind } from './cards';
import type { GameSummary } from '../lib/games';
import { GameLayout } from './GameLayout';
import {
  installedSegment,
  LIBRARY_FILTERS,
  LIBRARY_SORTS,
  libraryEmpty,
  offlineFallback,
  SEARCH_PAUSE_MS,
  truncationNote,
  type LibraryFilter,
  type LibrarySort,
} from './listing';
import { knownSummary, libraryQuery } from './queries';
import { SearchBox, SortSelect } from './SearchBox';

const LAYOUTS: ReadonlyArray<{ value: LibraryView; label: string; Icon: typeof LayoutGrid }> = [
  { value: 'grid', label: 'Grid view', Icon: LayoutGrid },
  { value: 'list', label: 'List view', Icon: List },
  { value: 'detailed', label: 'Detailed view', Icon: Rows3 },
];

const storedLayout = (view: unknown): LibraryView => (view === 'list' || view === 'detailed' ? view : 'grid');

export interface LibraryTabProps {
  installed: InstalledGame[];
  running: RunningGame | null;
  onOpenGame: (game: { id: string }) => void;
}

function GroupChips({ groups, chosen, onChoose }: { groups: Collection[]; chosen: string | null; onChoose: (id: string | null) => void }) {
  if (groups.length === 0) return null;
  return (
    <div className="chip-row" role="group" aria-label="Groups">
      <button type="button" className={clsx('chip', chosen === null && 'active')} aria-pressed={chosen === null} onClick={() => onChoose(null)}>
        All games
      </button>
      {groups.map((group) => (
        <button
          key={group.id}
          type="button"
          className={clsx('chip', chosen === group.id && 'active')}
          aria-pressed={chosen === group.id}
          onClick={() => onChoose(chosen === group.id ? null : group.id)}
        >
          <span className={clsx('collection-dot', group.color)} aria-hidden="true" />
          {group.name}{' '}
          <span className="muted">{group.gameCount}</span>
        </button>
      ))}
    </div>
  );
}

export function LibraryTab({ installed, running, onOpenGame }: LibraryTabProps) {
  const client = useQueryClient();
  const { online } = useConnectivity();
  const [typed, setTyped] = useState('');
  const search = useDebouncedValue(typed.trim(), SEARCH_PAUSE_MS);
  const [filter, setFilter] = useState<LibraryFilter>('all');
  const [sort, setSort] = useState<LibrarySort>('played');
  const [groupChoice, setGroupChoice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // Counts the failures of actions on a game, each of which brings the error line into view.
  const [failures, setFailures] = useState(0);
  const head = useRef<HTMLDivElement>(null);
  const [installing, setInstalling] = useState<GameSummary | null>(null);
  const [importing, setImporting] = useState(false);

  const settings = useQuery(settingsQuery());
  const layout = storedLayout(settings.data?.libraryView);
  const groups = useQuery(collectionsQuery()).data ?? [];
  // A group deleted meanwhile is no longer a choice.
  const group = groups.find((g) => g.id === groupChoice) ?? null;
  const groupId = group?.id ?? null;
  const list = useQuery(libraryQuery({ search, filter, sort, groupId }));
  const installedIds = useMemo(() => new Set(installed.map((game) => game.gameId)), [installed]);
  const launch = useLaunchGame();
  // Play and the game menu act on a game that may lie far down the list, out of sight of
  // the error line above it.
  const failOnGame = (text: string) => {
    setError(text);
    setFailures((n) => n + 1);
  };
  useEffect(() => {
    if (failures > 0) head.current?.querySelector('[role="alert"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [failures]);
  const stop = useStopGame();
  const menu = useGameMenu({ installed, running, onOpenGame, onInstall: setInstalling, onError: failOnGame, onNotice: setNotice });

  const answer = list.data?.items ?? [];
  const offline = !online && !list.isPending && (list.isError || answer.length === 0);
  let games: GameSummary[];
  if (offline) games = offlineFallback(installed, search);
  else if (filter === 'installed') games = installedSegment(answer, installed, search, groupId !== null, (id) => knownSummary(client, id));
  else games = answer;
  const note = offline || filter === 'installed' ? null : truncationNote(answer.length, list.data?.total ?? 0);

  const chooseLayout = (view: LibraryView) => {
    const current = settings.data;
    if (!current) {
      setError('Settings are still loading');
      return;
    }
    commands.updateSettings({ ...current, libraryView: view }).then(
      (stored) => client.setQueryData(keys.settings, stored),
      (failure: unknown) => setError(errorText(failure)),
    );
  };

  const onPrimary = (game: GameSummary, kind: PrimaryKind) => {
    if (kind === 'install') {
      setInstalling(game);
      return;
    }
    const settle = { onSuccess: () => setError(null), onError: (failure: unknown) => failOnGame(errorText(failure)) };
    // The running game's card offers Stop, as its drawer does.
    if (kind === 'stop') stop.mutate(game.id, settle);
    else launch.mutate({ gameId: game.id }, settle);
  };

  let body;
  if (list.isPending && !offline) {
    body = <CoverGridSkeleton count={12} />;
  } else if (games.length === 0) {
    const empty = libraryEmpty({ offline, groupName: group?.name ?? null, search });
    body = <EmptyState title={empty.title} message={empty.message} />;
  } else {
    body = (
      <GameLayout
        games={games}
        layout={layout}
        installedIds={installedIds}
        onOpen={onOpenGame}
        primaryFor={(game, isInstalled) => (!isInstalled ? 'install' : running?.gameId === game.id ? 'stop' : 'play')}
        busyFor={(game) => stop.closing && running?.gameId === game.id}
        // A game that downloads shows it instead of Install.
        showsDownloads
        onPrimary={onPrimary}
        onContextMenu={menu.open}
      />
    );
  }

  return (
    <section className="tab-content" aria-label="Library">
      <h1 className="visually-hidden">Library</h1>
      <div className="games-head" ref={head}>
        <div className="toolbar">
          <SearchBox value={typed} onChange={setTyped} placeholder="Search your library…" label="Search your library" />
          <div className="segmented" role="group" aria-label="Show">
            {LIBRARY_FILTERS.map((option) => (
              <button
                key={option.value}
                type="button"
                className={clsx('segment', filter === option.value && 'active')}
                aria-pressed={filter === option.value}
                onClick={() => setFilter(option.value)}
              >
                {option.label}
              </button>
            ))}
          </div>
          <SortSelect value={sort} options={LIBRARY_SORTS} onChange={setSort} />
          <div className="segmented" role="group" aria-label="Layout">
            {LAYOUTS.map(({ value, label, Icon }) => (
              <button
                key={value}
                type="button"
                className={clsx('segment icon-segment', layout === value && 'active')}
                aria-label={label}
                title={label}
                aria-pressed={layout === value}
                onClick={() => chooseLayout(value)}
              >
                <Icon size={15} aria-hidden="true" />
              </button>
            ))}
          </div>
          <button
            type="button"
            className="btn btn-ghost"
            title="Find games and saves already on this PC — the way back after a reinstall"
            onClick={() => setImporting(true)}
          >
            <FolderSearch size={15} aria-hidden="true" />
            Import
          </button>
        </div>
        <GroupChips groups={groups} chosen={groupId} onChoose={setGroupChoice} />
        <ErrorLine message={error} />
        {notice ? <p className="notice">{notice}</p> : null}
        {note ? <p className="muted result-count">{note}</p> : null}
      </div>
      {body}
      {menu.element}
      {installing ? <InstallDialog game={installing} onClose={() => setInstalling(null)} /> : null}
      {importing ? <ImportDrawer installed={installed} onClose={() => setImporting(false)} /> : null}
    </section>
  );
}
