import { useState } from 'react';
import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { MessageSquarePlus, SlidersHorizontal } from 'lucide-react';
import { CoverGridSkeleton, EmptyState, ErrorLine } from '../lib/components/blocks';
import { countOf, errorText } from '../lib/format';
import { useAddToLibrary } from '../lib/library';
import { useDebouncedValue } from '../lib/useDebouncedValue';
import { useGameMenu } from '../gamemenu/useGameMenu';
import type { GameSummary } from '../lib/games';
import { GameLayout } from '../library/GameLayout';
import { SEARCH_PAUSE_MS, STORE_SORTS, truncationNote, type StoreSort } from '../library/listing';
import { storeFiltersQuery, storeQuery } from '../library/queries';
import { SearchBox, SortSelect } from '../library/SearchBox';
import { InstallDialog } from '../downloads/InstallDialog';
import { RequestDialog } from '../requests/RequestDialog';

const GENRE_CHIPS = 24;
const NOTHING_INSTALLED: ReadonlySet<string> = new Set();

export interface StoreTabProps {
  onOpenGame: (game: { id: string }) => void;
  onOpenGameId: (gameId: string) => void;
}

export function StoreTab({ onOpenGame, onOpenGameId }: StoreTabProps) {
  const [typed, setTyped] = useState('');
  const search = useDebouncedValue(typed.trim(), SEARCH_PAUSE_MS);
  const [genre, setGenre] = useState<string | null>(null);
  const [sort, setSort] = useState<StoreSort>('added');
  const [filtersShown, setFiltersShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [requesting, setRequesting] = useState<string | null>(null);
  const [installing, setInstalling] = useState<GameSummary | null>(null);

  const list = useQuery(storeQuery({ search, genre, sort }));
  const genres = useQuery({ ...storeFiltersQuery(), enabled: filtersShown }).data ?? [];
  const addToLibrary = useAddToLibrary();
  // The Store knows nothing of this machine: its menu offers what a game not installed offers.
  const menu = useGameMenu({ onOpenGame, onInstall: setInstalling, onError: setError });

  const games = list.data?.items ?? [];
  const total = list.data?.total ?? 0;

  const add = (game: GameSummary) => {
    setError(null);
    addToLibrary.mutate(game.id, { onError: (failure) => setError(errorText(failure)) });
  };

  let body;
  if (list.isPending) {
    body = <CoverGridSkeleton count={12} />;
  } else if (games.length === 0) {
    body = (
      <EmptyState
        title="Nothing matches"
        message="Try a different search, or clear the genre filter."
        action={
          <button type="button" className="btn btn-primary" onClick={() => setRequesting(search)}>
            {search ? `Request "${search}"` : 'Request a game'}
          </button>
        }
      />
    );
  } else {
    body = (
      <>
        <p className="muted result-count">{truncationNote(games.length, total) ?? countOf(total, 'game')}</p>
        <GameLayout
          games={games}
          layout="grid"
          installedIds={NOTHING_INSTALLED}
          onOpen={onOpenGame}
          primaryFor={() => 'add'}
          busyFor={(game) => game.inLibrary}
          onPrimary={add}
          onContextMenu={menu.open}
        />
      </>
    );
  }

  return (
    <section className="tab-content" aria-label="Store">
      <h1 className="visually-hidden">Store</h1>
      <div className="games-head">
        <div className="toolbar">
          <SearchBox value={typed} onChange={setTyped} placeholder="Search the archive…" label="Search the archive" />
          <button
            type="button"
            className={clsx('btn btn-ghost', filtersShown && 'active')}
            aria-pressed={filtersShown}
            onClick={() => setFiltersShown((shown) => !shown)}
          >
            <SlidersHorizontal size={15} aria-hidden="true" />
            Filters
          </button>
          <SortSelect value={sort} options={STORE_SORTS} onChange={setSort} />
          <button type="button" className="btn btn-ghost" title="Ask for a game that is not in the archive" onClick={() => setRequesting(search)}>
            <MessageSquarePlus size={15} aria-hidden="true" />
            Request
          </button>
        </div>
        {filtersShown && genres.length > 0 ? (
          <div className="chip-row" role="group" aria-label="Genres">
            <button type="button" className={clsx('chip', genre === null && 'active')} aria-pressed={genre === null} onClick={() => setGenre(null)}>
              All genres
            </button>
            {genres.slice(0, GENRE_CHIPS).map((option) => (
              <button
                key={option.value}
                type="button"
                className={clsx('chip', genre === option.value && 'active')}
                aria-pressed={genre === option.value}
                onClick={() => setGenre(genre === option.value ? null : option.value)}
              >
                {option.value}{' '}
                <span className="muted">{option.count}</span>
              </button>
            ))}
          </div>
        ) : null}
        <ErrorLine message={error} />
      </div>
      <div className="games-body">{body}</div>
      {menu.element}
      {installing ? <InstallDialog game={installing} onClose={() => setInstalling(null)} /> : null}
      {requesting !== null ? <RequestDialog initialTitle={requesting} onClose={() => setRequesting(null)} onOpenGameId={onOpenGameId} /> : null}
    </section>
  );
}
