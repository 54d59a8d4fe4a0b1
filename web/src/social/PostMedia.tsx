// A post's pictures and clips as tiles; any tile opens the viewer over all of them.
import { useState } from 'react';
import clsx from 'clsx';
import { Maximize2 } from 'lucide-react';
import { useImageUrl } from '../lib/images';
import { MediaViewer, type MediaItem } from '../media/MediaViewer';
import type { PostMedia as Item } from './model';

const isClip = (item: Item) => item.kind === 'clip';

export function viewerItems(media: readonly Item[], authorName: string): MediaItem[] {
  return media.map((item, i) => ({
    kind: isClip(item) ? 'video' : 'image',
    path: item.url,
    thumbnailPath: item.thumbnailUrl ?? null,
    label: `${authorName} — ${isClip(item) ? 'clip' : 'screenshot'} ${i + 1}`,
  }));
}

function Tile({ item, label, onOpen }: { item: Item; label: string; onOpen: () => void }) {
  const url = useImageUrl(item.url);
  if (!url) return <div className="post-media-tile placeholder" role="img" aria-label={label} />;
  if (isClip(item)) {
    return (
      <div className="post-media-tile clip">
        <video src={url} controls preload="metadata" playsInline aria-label={label} />
        <button type="button" className="icon-btn post-media-expand" aria-label="Open this clip full screen" title="Open full screen" onClick={onOpen}>
          <Maximize2 size={15} aria-hidden="true" />
        </button>
      </div>
    );
  }
  return (
    <button type="button" className="post-media-tile" aria-label="Open full size" title={label} onClick={onOpen}>
      <img src={url} alt={label} loading="lazy" />
    </button>
  );
}

export function PostMedia({ media, authorName }: { media: readonly Item[]; authorName: string }) {
  const [open, setOpen] = useState<number | null>(null);
  const items = viewerItems(media, authorName);
  return (
    <div className={clsx('post-media', media.length > 1 && 'multi')}>
      {media.map((item, i) => (
        <Tile key={item.id} item={item} label={items[i]!.label} onOpen={() => setOpen(i)} />
      ))}
      {open !== null ? <MediaViewer items={items} startIndex={open} onClose={() => setOpen(null)} /> : null}
    </div>
  );
}
