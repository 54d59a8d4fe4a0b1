import { Film, Play } from 'lucide-react';
import { Artwork } from '../lib/components/media';
import type { MediaItem } from '../media/MediaViewer';
import { stillUrl } from '../media/youtube';
import { mediaCount } from './detail';

export function MediaSection({ items, onOpen }: { items: readonly MediaItem[]; onOpen: (index: number) => void }) {
  if (items.length === 0) return null;
  return (
    <section className="detail-section" aria-label="Media">
      <h3>
        <Film size={16} aria-hidden="true" /> Media <span className="muted small">{mediaCount(items)}</span>
      </h3>
      <div className="screenshot-strip">
        {items.map((item, i) => (
          <button
            key={`${item.kind}:${item.path}:${i}`}
            type="button"
            className="screenshot-thumb"
            title={item.label}
            aria-label={item.label}
            onClick={() => onOpen(i)}
          >
            {item.kind === 'youtube' ? (
              <>
                <img src={stillUrl(item.path, 'hq')} alt="" loading="lazy" />
                <span className="trailer-play" aria-hidden="true">
                  <Play size={18} />
                </span>
              </>
            ) : (
              <Artwork path={item.path} alt={item.label} />
            )}
          </button>
        ))}
      </div>
    </section>
  );
}
