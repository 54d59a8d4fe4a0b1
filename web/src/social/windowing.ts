// The feed draws only the posts that are on screen, plus a screenful either side,
// like the game lists do. Posts differ in height (pictures, open comments), so each
// drawn post is measured and remembered; posts not measured yet count as `estimate`,
// and the posts above and below the drawn ones are stood in for by padding.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { canMeasure, followScrolling, scrollParent } from '../lib/scrolling';

export interface Span {
  start: number;
  end: number;
}

/**
 * The items crossing the band from `from` to `to` (pixels from the top of the list),
 * given each item's height and the gap between items.
 */
export function spanOf(heights: readonly number[], gap: number, from: number, to: number): Span {
  let top = 0;
  let start = heights.length;
  let end = heights.length;
  for (let i = 0; i < heights.length; i += 1) {
    const bottom = top + heights[i]!;
    if (start === heights.length && bottom >= from) start = i;
    if (top > to) {
      end = i;
      break;
    }
    top = bottom + gap;
  }
  return { start: Math.min(start, end), end };
}

/** The sizes with every drawn item's height, or `sizes` itself when none changed. */
function measureChildren(list: HTMLElement, sizes: ReadonlyMap<string, number>): ReadonlyMap<string, number> {
  let next: Map<string, number> | null = null;
  for (const child of Array.from(list.children) as HTMLElement[]) {
    const key = child.dataset.key;
    if (key && child.offsetHeight > 0 && sizes.get(key) !== child.offsetHeight) {
      next ??= new Map(sizes);
      next.set(key, child.offsetHeight);
    }
  }
  return next ?? sizes;
}

export interface MeasuredWindow<T> {
  ref: RefObject<HTMLDivElement | null>;
  items: T[];
  paddingTop: number;
  paddingBottom: number;
}

/** Children of the list element must be the drawn items, in order, each with `data-key`. */
export function useMeasuredWindow<T>(all: readonly T[], keyOf: (item: T) => string, estimate: number, gap: number): MeasuredWindow<T> {
  const ref = useRef<HTMLDivElement>(null);
  const [sizes, setSizes] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [band, setBand] = useState<{ from: number; to: number } | null>(null);
  const measurable = canMeasure();
  const heights = all.map((item) => sizes.get(keyOf(item)) ?? estimate);
  const { start, end } = !measurable
    ? { start: 0, end: all.length }
    : band
      ? spanOf(heights, gap, band.from, band.to)
      : spanOf(heights, gap, 0, window.innerHeight);

  // Items drawn for the first time are measured before the frame is painted.
  useLayoutEffect(() => {
    const list = ref.current;
    if (list && measurable) setSizes((known) => measureChildren(list, known));
  }, [start, end, all.length, measurable]);

  useLayoutEffect(() => {
    const list = ref.current;
    if (!list || !measurable) return undefined;
    const scroller = scrollParent(list);
    const update = () => {
      setSizes((known) => measureChildren(list, known));
      const top = scroller ? scroller.getBoundingClientRect().top : 0;
      const viewport = scroller ? scroller.clientHeight : window.innerHeight;
      const listTop = list.getBoundingClientRect().top - top;
      // A screenful above and below the visible part, so a quick scroll finds posts drawn.
      const from = Math.floor(-listTop - viewport);
      const to = Math.ceil(viewport * 2 - listTop);
      setBand((prev) => (prev && prev.from === from && prev.to === to ? prev : { from, to }));
    };
    return followScrolling(list, scroller, update);
  }, [measurable]);

  const sum = (a: number, b: number) => heights.slice(a, b).reduce((n, h) => n + h + gap, 0);
  return { ref, items: all.slice(start, end), paddingTop: sum(0, start), paddingBottom: sum(end, all.length) };
}
