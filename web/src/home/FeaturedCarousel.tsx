import { useEffect, useState } from 'react';
import clsx from 'clsx';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { Artwork } from '../lib/components/media';
import { resolveImageUrl } from '../lib/images';
import type { FeaturedEntry } from './model';

export const CAROUSEL_STEP_MS = 4_500;

const reducedMotion = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** Featured games, one at a time; it waits while the pointer or focus is inside, or the user asked for less motion. */
export function FeaturedCarousel({ entries, onOpen }: { entries: FeaturedEntry[]; onOpen: (game: FeaturedEntry['game']) => void }) {
  const [index, setIndex] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const n = entries.length;
  const current = Math.min(index, n - 1);
  const entry = entries[current];
  const paused = hovered || focused;

  useEffect(() => {
    if (n < 2 || paused || reducedMotion()) return;
    const timer = setInterval(() => setIndex((i) => (Math.min(i, n - 1) + 1) % n), CAROUSEL_STEP_MS);
    return () => clearInterval(timer);
  }, [n, paused]);

  const next = n > 0 ? entries[(current + 1) % n] : undefined;
  const nextImage = next ? next.heroUrl || next.game.art?.cover : null;
  useEffect(() => {
    if (!nextImage) return;
    // Resolve and fetch the next picture ahead, so the change shows at once.
    void resolveImageUrl(nextImage)
      .then((url) => {
        if (url) new Image().src = url;
      })
      .catch(() => undefined);
  }, [nextImage]);

  if (!entry) return null;
  const move = (step: number) => setIndex((current + step + n) % n);

  return (
    <section
      className="featured"
      aria-roledescription="carousel"
      aria-label="Featured"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
      onKeyDown={(event) => {
        if (n < 2) return;
        if (event.key === 'ArrowLeft') move(-1);
        else if (event.key === 'ArrowRight') move(1);
      }}
    >
      <button type="button" className="featured-open" aria-label={`Open ${entry.game.title}`} onClick={() => onOpen(entry.game)}>
        <Artwork
          key={entry.id}
          path={entry.heroUrl || entry.game.art?.cover}
          alt=""
          fallbackText={entry.game.title}
          className="featured-art"
        />
        <span className="featured-overlay" />
      </button>
      {/* Beside the button, not in it, so that its name says all it holds; clicks pass through to it. */}
      <div className="featured-text">
        {entry.headline ? <span className="featured-kicker">{entry.headline}</span> : null}
        {entry.game.art?.logo ? (
          <Artwork path={entry.game.art.logo} alt={entry.game.title} className="featured-logo" />
        ) : (
          <strong className="featured-title">{entry.game.title}</strong>
        )}
        {entry.blurb ? <span className="featured-blurb">{entry.blurb}</span> : null}
      </div>
      {n >= 2 ? (
        <>
          <button type="button" className="icon-btn featured-prev" aria-label="Previous" onClick={() => move(-1)}>
            <ChevronLeft size={18} aria-hidden="true" />
          </button>
          <button type="button" className="icon-btn featured-next" aria-label="Next" onClick={() => move(1)}>
            <ChevronRight size={18} aria-hidden="true" />
          </button>
          <div className="featured-dots" role="tablist" aria-label="Featured games">
            {entries.map((item, i) => (
              <button
                key={item.id}
                type="button"
                role="tab"
                className={clsx('featured-dot', i === current && 'active')}
                aria-selected={i === current}
                aria-label={item.game.title}
                onClick={() => setIndex(i)}
              />
            ))}
          </div>
        </>
      ) : null}
    </section>
  );
}
