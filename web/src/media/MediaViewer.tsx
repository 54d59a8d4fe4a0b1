import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import clsx from 'clsx';
import { ChevronLeft, ChevronRight, ExternalLink, Maximize2, Minimize2, Play, WifiOff, X } from 'lucide-react';
import { Spinner } from '../lib/components/blocks';
import { useOverlay } from '../lib/components/overlay';
import { commands } from '../lib/commands';
import { useImageUrl } from '../lib/images';
import { embedUrl, isVideoId, PLAYER_ALLOW, PLAYER_SANDBOX, stillUrl, watchUrl } from './youtube';
import './media.css';

/**
 * One picture, clip or trailer. `path` is a server path for "image" and
 * "video" and the video site's id for "youtube"; `thumbnailPath` (a server
 * image path) stands in for the item in the strip when given.
 */
export interface MediaItem {
  kind: 'image' | 'video' | 'youtube';
  path: string;
  thumbnailPath?: string | null;
  label: string;
}

export interface MediaViewerProps {
  items: readonly MediaItem[];
  startIndex?: number;
  onClose: () => void;
}

/** The index one step from `index`, around the ends. */
export function stepIndex(index: number, step: number, count: number): number {
  if (count <= 0) return 0;
  return (((index + step) % count) + count) % count;
}

/**
 * The whole-window viewer. Its opener keeps it mounted while it is shown, so
 * every opening starts at the opener's index with the picture fitted. It is
 * drawn at the body: inside its opener (the game's drawer, whose layer sits
 * under the title bar) the title bar would cover its own bar and Close.
 */
export function MediaViewer({ items, startIndex = 0, onClose }: MediaViewerProps) {
  const count = items.length;
  const [view, setView] = useState(() => ({ index: stepIndex(startIndex, 0, count), fullSize: false }));
  const index = Math.min(view.index, Math.max(0, count - 1));
  const item = items[index];
  const many = count > 1;
  // Focus kept inside, Escape, and focus returned to the opener: the shared overlay block.
  const box = useOverlay<HTMLDivElement>(onClose);
  const countNow = useRef(count);
  useEffect(() => {
    countNow.current = count;
  });

  const go = (step: number) => setView((v) => ({ index: stepIndex(v.index, step, count), fullSize: false }));
  const show = (i: number) => setView({ index: i, fullSize: false });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const n = countNow.current;
      // A focused clip seeks with these keys itself (its own controls and the player's).
      if (event.target instanceof HTMLMediaElement) return;
      if (n > 1 && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
        event.preventDefault();
        const step = event.key === 'ArrowLeft' ? -1 : 1;
        setView((v) => ({ index: stepIndex(v.index, step, n), fullSize: false }));
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  if (!item) return null;
  const trailerId = item.kind === 'youtube' && isVideoId(item.path) ? item.path : null;

  return createPortal(
    <div
      ref={box}
      className="media-viewer"
      role="dialog"
      aria-modal="true"
      aria-label={item.label}
      tabIndex={-1}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="media-viewer-bar">
        <span className="media-viewer-label truncate">{item.label}</span>
        {many ? (
          <span className="muted small media-viewer-position">
            {index + 1} of {count}
          </span>
        ) : null}
        <span className="spacer" />
        {item.kind === 'image' ? (
          <button type="button" className="btn btn-ghost small-btn" onClick={() => setView((v) => ({ ...v, fullSize: !v.fullSize }))}>
            {view.fullSize ? <Minimize2 size={15} aria-hidden="true" /> : <Maximize2 size={15} aria-hidden="true" />}
            {view.fullSize ? 'Fit to window' : 'Show at full size'}
          </button>
        ) : null}
        {trailerId ? (
          <button type="button" className="btn btn-ghost small-btn" onClick={() => void commands.openExternal(watchUrl(trailerId)).catch(() => undefined)}>
            <ExternalLink size={15} aria-hidden="true" />
            Open on YouTube
          </button>
        ) : null}
        <button type="button" className="icon-btn" aria-label="Close" title="Close" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </div>

      <div className="media-viewer-stage">
        {many ? (
          <button type="button" className="icon-btn media-viewer-nav prev" aria-label="Previous" title="Previous" onClick={() => go(-1)}>
            <ChevronLeft size={28} aria-hidden="true" />
          </button>
        ) : null}
        {/* A new element for every item: a playing clip or trailer stops when the member moves on. */}
        <StageItem key={index} item={item} fullSize={view.fullSize} />
        {many ? (
          <button type="button" className="icon-btn media-viewer-nav next" aria-label="Next" title="Next" onClick={() => go(1)}>
            <ChevronRight size={28} aria-hidden="true" />
          </button>
        ) : null}
      </div>

      {many ? (
        <div className="media-viewer-strip">
          {items.map((entry, i) => (
            <button
              key={i}
              type="button"
              className={clsx('media-viewer-thumb', i === index && 'active')}
              aria-label={entry.label}
              aria-current={i === index ? 'true' : undefined}
              title={entry.label}
              onClick={() => show(i)}
            >
              <Thumbnail item={entry} />
            </button>
          ))}
        </div>
      ) : null}
    </div>,
    document.body,
  );
}

function StageItem({ item, fullSize }: { item: MediaItem; fullSize: boolean }) {
  const url = useImageUrl(item.kind === 'youtube' ? null : item.path);
  if (item.kind === 'youtube') {
    if (!isVideoId(item.path)) return <p className="media-viewer-missing muted">This trailer cannot be shown.</p>;
    return <TrailerPlayer id={item.path} label={item.label} />;
  }
  if (!url) {
    return (
      <div className="media-viewer-loading" role="status" aria-label="Loading">
        <Spinner />
      </div>
    );
  }
  if (item.kind === 'video') {
    return <video className="media-viewer-video" src={url} controls autoPlay preload="metadata" controlsList="nodownload" />;
  }
  return <img className={clsx('media-viewer-image', fullSize ? 'full' : 'fit')} src={url} alt={item.label} />;
}

/**
 * The video site's player. A frame from another site cannot tell the page that it failed
 * to load, and shows nothing then; the site's still picture of the same video can, so a
 * still that cannot be fetched puts a word in the player's place.
 */
function TrailerPlayer({ id, label }: { id: string; label: string }) {
  const [unreachable, setUnreachable] = useState(false);
  return (
    <div className="media-viewer-player media-viewer-trailer">
      <img src={stillUrl(id, 'mq')} alt="" hidden onError={() => setUnreachable(true)} />
      {unreachable ? (
        <div className="media-viewer-offline" role="status">
          <WifiOff size={28} aria-hidden="true" />
          <strong>YouTube cannot be reached</strong>
          <span className="muted">The trailer's player comes from YouTube and needs the internet.</span>
        </div>
      ) : (
        <iframe
          src={embedUrl(id)}
          title={label}
          sandbox={PLAYER_SANDBOX}
          allow={PLAYER_ALLOW}
          allowFullScreen
          referrerPolicy="strict-origin-when-cross-origin"
        />
      )}
    </div>
  );
}

function Thumbnail({ item }: { item: MediaItem }) {
  const picture = item.kind === 'image' ? (item.thumbnailPath ?? item.path) : (item.thumbnailPath ?? null);
  const url = useImageUrl(item.kind === 'video' && !picture ? item.path : picture);
  if (item.kind === 'youtube' && !picture) {
    return (
      <>
        {isVideoId(item.path) ? <img src={stillUrl(item.path, 'mq')} alt="" loading="lazy" /> : null}
        <Play size={16} className="media-viewer-thumb-play" aria-hidden="true" />
      </>
    );
  }
  if (!url) return <span className="media-viewer-thumb-empty" />;
  if (item.kind === 'video' && !picture) return <video src={url} muted preload="metadata" />;
  return <img src={url} alt="" loading="lazy" />;
}
