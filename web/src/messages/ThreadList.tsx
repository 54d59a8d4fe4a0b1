// A long thread draws only the rows near the visible part, as the game lists do; the
// rows above and below are stood in for by spacers. Rows differ in height (a picture,
// a quote, a long text), so each drawn row is measured and remembered, and rows not
// drawn yet count with an estimate. The list sticks to its end while the reader is
// there (new messages come into view); when older messages are put in front, the row
// being read stays where it was on screen.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { canMeasure } from '../lib/scrolling';

export const ROW_ESTIMATE = 72;
const OVERSCAN_PX = 600;
const NEAR_TOP_PX = 300;
const AT_END_PX = 24;

interface Keyed {
  key: string;
}

/** Where each row starts, with the total height at the end. */
export function rowOffsets(items: readonly Keyed[], heights: ReadonlyMap<string, number>): number[] {
  const offsets = new Array<number>(items.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < items.length; i += 1) offsets[i + 1] = offsets[i]! + (heights.get(items[i]!.key) ?? ROW_ESTIMATE);
  return offsets;
}

/** The rows crossing [top - overscan, top + viewport + overscan). */
export function rowRange(offsets: readonly number[], top: number, viewport: number, overscan = OVERSCAN_PX) {
  const count = offsets.length - 1;
  let start = 0;
  while (start < count && offsets[start + 1]! <= top - overscan) start += 1;
  let end = start;
  while (end < count && offsets[end]! < top + viewport + overscan) end += 1;
  return { start, end };
}

interface Follow {
  /** The reader is at the end: new rows bring the end into view. */
  stick: boolean;
  /** Else the row at the top of the view, and how far into it the view starts. */
  anchorKey: string | null;
  anchorDelta: number;
  lastKey: string | null;
  /** The position last seen or set; another one means the reader moved. */
  lastTop: number;
}

/** Notes where the reader is, from the position on screen and the offsets it was drawn with. */
function observe(el: HTMLElement, f: Follow, items: readonly Keyed[], offsets: readonly number[]) {
  const first = offsets.findIndex((_, i) => i < items.length && offsets[i + 1]! > el.scrollTop);
  f.stick = el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END_PX;
  f.anchorKey = first >= 0 ? items[first]!.key : null;
  f.anchorDelta = first >= 0 ? el.scrollTop - offsets[first]! : 0;
  f.lastTop = el.scrollTop;
}

export interface ThreadListProps<T extends Keyed> {
  items: readonly T[];
  renderItem: (item: T) => ReactNode;
  /** Called when the reader comes near the top (to page back). */
  onNearTop?: () => void;
  label: string;
}

export function ThreadList<T extends Keyed>({ items, renderItem, onNearTop, label }: ThreadListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [heights, setHeights] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [view, setView] = useState({ top: 0, viewport: 800, resized: 0 });
  // Read only by effects and listeners: where the reader is, and what was drawn last.
  const follow = useRef<Follow>({ stick: true, anchorKey: null, anchorDelta: 0, lastKey: null, lastTop: 0 });
  const latest = useRef({ items, heights, onNearTop });

  const measured = canMeasure();
  const offsets = rowOffsets(items, heights);
  const { start, end } = measured ? rowRange(offsets, view.top, view.viewport) : { start: 0, end: items.length };
  const lastKey = items.length ? items[items.length - 1]!.key : null;

  useLayoutEffect(() => {
    latest.current = { items, heights, onNearTop };
    const el = scroller.current;
    if (!el) return;
    const f = follow.current;
    // A scroll whose event has not come yet (a render can come first) counts before anything is moved.
    if (measured && el.scrollTop !== f.lastTop) observe(el, f, items, offsets);
    // A new last row (a message came or was sent, or the first load) brings the end into view.
    if (lastKey !== f.lastKey) {
      f.lastKey = lastKey;
      f.stick = true;
    }
    let next: Map<string, number> | null = null;
    for (const row of el.querySelectorAll<HTMLElement>(':scope > .thread-rows > [data-row]')) {
      const key = row.dataset.row!;
      const height = row.offsetHeight;
      if (height > 0 && heights.get(key) !== height) (next ??= new Map(heights)).set(key, height);
    }
    if (f.stick) {
      el.scrollTop = el.scrollHeight;
    } else if (f.anchorKey) {
      const at = items.findIndex((item) => item.key === f.anchorKey);
      if (at >= 0) el.scrollTop = rowOffsets(items, next ?? heights)[at]! + f.anchorDelta;
    }
    f.lastTop = el.scrollTop;
    if (next) setHeights(next);
    // The view: rows drawn since, or wrapped anew, are measured too.
  }, [items, heights, onNearTop, lastKey, view, measured, offsets]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !measured) return undefined;
    const onScroll = () => {
      const { items: now, heights: known, onNearTop: near } = latest.current;
      observe(el, follow.current, now, rowOffsets(now, known));
      setView((v) => (v.top === el.scrollTop && v.viewport === el.clientHeight ? v : { ...v, top: el.scrollTop, viewport: el.clientHeight }));
      if (el.scrollTop < NEAR_TOP_PX) near?.();
    };
    onScroll();
    el.addEventListener('scroll', onScroll, { passive: true });
    // A narrower window wraps texts anew: the rows drawn are measured again (the
    // layout effect runs on the new view), the others when they are drawn.
    const resize = new ResizeObserver(() => {
      setView((v) => ({ top: el.scrollTop, viewport: el.clientHeight, resized: v.resized + 1 }));
    });
    resize.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      resize.disconnect();
    };
  }, [measured]);

  return (
    <div ref={scroller} className="thread-body" role="log" aria-label={label}>
      <div className="thread-rows" style={{ paddingTop: offsets[start], paddingBottom: offsets[items.length]! - offsets[end]! }}>
        {items.slice(start, end).map((item) => (
          <div key={item.key} data-row={item.key} className="thread-row">
            {renderItem(item)}
          </div>
        ))}
      </div>
      <div className="thread-end" aria-hidden="true" />
    </div>
  );
}
