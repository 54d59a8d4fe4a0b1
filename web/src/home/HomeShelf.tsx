// A titled row of games. Stands in until the game lists' own shelf and card are shared.
import type { ReactNode } from 'react';
import { SectionHeader } from '../lib/components/blocks';
import { Artwork } from '../lib/components/media';
import type { HomeGame } from './model';

export interface HomeShelfProps {
  title: ReactNode;
  subtitle?: ReactNode;
  games: HomeGame[];
  emptyMessage?: string;
  onOpenGame: (game: HomeGame) => void;
}

export function HomeShelf({ title, subtitle, games, emptyMessage, onOpenGame }: HomeShelfProps) {
  return (
    <section className="home-shelf" aria-label={typeof title === 'string' ? title : undefined}>
      <SectionHeader title={title} subtitle={subtitle} />
      {games.length === 0 ? (
        <p className="muted">{emptyMessage}</p>
      ) : (
        <div className="home-shelf-strip">
          {games.map((game) => (
            <button key={game.id} type="button" className="home-shelf-card" title={game.title} onClick={() => onOpenGame(game)}>
              <Artwork path={game.art?.cover} alt={game.title} fallbackText={game.title} className="home-shelf-art" />
              <span className="truncate">{game.title}</span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
