import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Clock, Gamepad2, HardDrive, Sparkles, Users } from 'lucide-react';
import { CardSkeleton, EmptyState, SectionHeader } from '../lib/components/blocks';
import { countOf, formatBytes, formatPlayTime, UNKNOWN } from '../lib/format';
import type { InstalledGame } from '../lib/types';
import { Shelf } from '../library/cards';
import type { GameSummary } from '../lib/games';
import { useSession } from '../session/SessionProvider';
import '../requests/requests.css';
import { FeaturedCarousel } from './FeaturedCarousel';
import { ActivityColumns, FriendsPlayingRow, RequestPanels } from './HomePanels';
import { greeting, homeQuery, summaryLine, type HomeAnswer, type HomeGame } from './model';
import './home.css';

export interface HomeScreenProps {
  onOpenGame: (game: { id: string }) => void;
  onOpenGameId: (gameId: string) => void;
  /** Games installed on this machine: their cards say so. */
  installed?: readonly InstalledGame[];
  /** The clock the greeting reads; the machine's by default. */
  now?: () => Date;
}

const NONE: readonly InstalledGame[] = [];

const num = (n: number | undefined) => (n ?? 0).toLocaleString();

export function HomeScreen({ onOpenGame, onOpenGameId, installed = NONE, now = () => new Date() }: HomeScreenProps) {
  const { session } = useSession();
  const home = useQuery(homeQuery());
  const installedIds = useMemo(() => new Set(installed.map((game) => game.gameId)), [installed]);
  const data = home.data;
  if (home.isPending || !data) {
    return (
      <section className="tab-content home" aria-label="Home">
        {home.isPending ? <CardSkeleton rows={3} /> : <EmptyState title="Could not reach the server" message="Check Settings." />}
      </section>
    );
  }

  const you = data.you ?? {};
  const stats = data.stats ?? {};
  const fresh = stats.newThisWeek ?? 0;
  const open = (game: HomeGame) => onOpenGame(game);
  const shelf = (title: string, subtitle: string, games: GameSummary[] | undefined, emptyMessage?: string) =>
    (games && games.length > 0) || emptyMessage ? (
      <section className="home-shelf" aria-label={title}>
        <SectionHeader title={title} subtitle={subtitle} />
        <Shelf games={games ?? []} onOpen={onOpenGame} emptyMessage={emptyMessage} installedIds={installedIds} />
      </section>
    ) : null;

  return (
    <section className="tab-content home" aria-label="Home">
      <header className="home-head">
        <div className="home-greeting">
          <h1>
            {greeting(now().getHours())}, {session?.username || 'player'}.
          </h1>
          <p className="muted">{summaryLine(data)}</p>
        </div>
        <div className="home-you">
          <YouNumber value={num(you.libraryCount)} label="In your library" />
          <YouNumber value={you.playSeconds ? formatPlayTime(you.playSeconds) : UNKNOWN} label="You have played" />
          <YouNumber value={num(you.unlockedCount)} label="Achievements" />
          <YouNumber value={num(you.friendCount)} label="Friends" />
        </div>
      </header>
      {data.featured && data.featured.length > 0 ? <FeaturedCarousel entries={data.featured} onOpen={onOpenGame} /> : null}
      {shelf('Jump back in', 'Where you left off', data.continuePlaying)}
      {data.friendsPlaying && data.friendsPlaying.length > 0 ? <FriendsPlayingRow entries={data.friendsPlaying} onOpenGame={open} /> : null}
      {shelf(
        'Recently added',
        fresh > 0 ? `${fresh} arrived in the last week` : 'New arrivals in the archive',
        data.recentlyAdded,
        'Nothing has been added yet.',
      )}
      {shelf('Played the most here', 'By total time across everyone on this server', data.popularHere)}
      {shelf('Best reviewed', 'The highest rated on the shelf', data.acclaimed)}
      {shelf('Worth a look', 'A different handful every time you open this', data.surprise)}
      <RequestPanels requests={data.requests} onOpenGameId={onOpenGameId} />
      <ActivityColumns activity={data.friendActivity ?? []} unlocks={data.recentAchievements ?? []} />
      <HomeStats stats={stats} />
    </section>
  );
}

function YouNumber({ value, label }: { value: string; label: string }) {
  return (
    <div className="home-you-item">
      <strong>{value}</strong>
      <span className="muted small">{label}</span>
    </div>
  );
}

function HomeStats({ stats }: { stats: NonNullable<HomeAnswer['stats']> }) {
  const fresh = stats.newThisWeek ?? 0;
  return (
    <footer className="home-stats">
      <span>
        <Gamepad2 size={14} aria-hidden="true" /> {countOf(stats.games ?? 0, 'game')} archived
      </span>
      <span>
        <HardDrive size={14} aria-hidden="true" /> {formatBytes(stats.archiveBytes ?? 0)} on the shelves
      </span>
      <span>
        <Users size={14} aria-hidden="true" /> {String(stats.users ?? 0)} {stats.users === 1 ? 'member' : 'members'}
      </span>
      <span>
        <Clock size={14} aria-hidden="true" /> {countOf(stats.totalPlayHours ?? 0, 'hour')} played
      </span>
      {fresh > 0 ? (
        <span>
          <Sparkles size={14} aria-hidden="true" /> {fresh} added this week
        </span>
      ) : null}
    </footer>
  );
}
