// Long game lists draw only the rows that are on screen, plus a few either side. Every
// row of one list has the same height (cards of one grid, list rows, detailed rows),
// so the window follows from the scroll position, the viewport and one measured row;
// the rows above and below are stood in for by padding of their height.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { canMeasure, followScrolling, scrollParent } from '../lib/scrolling';

export interface RowWindow {
  /** First row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

export interface RangeInput {
  /** Top of the list's first row, relative to the top of the visible area (negative once scrolled past). */
  listTop: number;
  /** Height of the visible area. */
  viewport: number;
  /** Height of one row plus the gap below it. */
  stride: number;
  rows: number;
  overscan: number;
}

/** The rows that cross the visible area, widened by `overscan` rows on either side. */
export function visibleRows({ listTop, viewport, stride, rows, overscan }: RangeInput): RowWindow {
  if (!(stride > 0) || rows <= 0) return { start: 0, end: Math.max(0, rows) };
  const start = Math.min(rows, Math.max(0, Math.floor(-listTop / stride) - overscan));
  const end = Math.min(rows, Math.max(start, Math.ceil((viewport - listTop) / stride) + overscan));
  return { start, end };
}

/** How many columns of at least `min` pixels with `gap` between them fit in `width` (as CSS auto-fill counts). */
export function columnsFor(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

export interface WindowOptions {
  /** Narrowest column of a grid; none for a list of full-width rows. */
  columnMin?: number;
  /** Gap between rows (and columns of a grid), in pixels. */
  gap: number;
  /** A row's height plus gap before one has been measured. */
  estimate: number;
  overscan?: number;
}

interface View extends RowWindow {
  columns: number;
  stride: number;
}

export interface WindowedList<T> {
  ref: RefObject<HTMLDivElement | null>;
  /** The items to draw now. */
  items: T[];
  /** Columns of the grid once measured (0 until then: the style sheet's own columns hold). */
  columns: number;
  paddingTop: number;
  paddingBottom: number;
}

// Before the list has been measured (its first frame) it draws what a window-sized view
// of estimated rows holds, without overscan: a long list then costs no more to show
// than a short one, and the measure right after adds the rows either side.
function firstCount({ columnMin, gap, estimate }: WindowOptions): number {
  const columns = columnMin ? columnsFor(window.innerWidth, columnMin, gap) : 1;
  return Math.max(1, Math.ceil(window.innerHeight / estimate)) * columns;
}

export function useWindowedList<T>(all: readonly T[], options: WindowOptions): WindowedList<T> {
  const { columnMin, gap, estimate, overscan = 3 } = options;
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View | null>(null);
  const count = all.length;

  useLayoutEffect(() => {
    const list = ref.current;
    if (!list || !canMeasure()) return undefined;
    const scroller = scrollParent(list);
    const measure = () => {
      const columns = columnMin ? columnsFor(list.clientWidth, columnMin, gap) : 1;
      const first = list.firstElementChild as HTMLElement | null;
      const stride = first && first.offsetHeight > 0 ? first.offsetHeight + gap : estimate;
      const top = scroller ? scroller.getBoundingClientRect().top : 0;
      const viewport = scroller ? scroller.clientHeight : window.innerHeight;
      const range = visibleRows({
        listTop: list.getBoundingClientRect().top - top,
        viewport,
        stride,
        rows: Math.ceil(count / columns),
        overscan,
      });
      setView((prev) =>
        prev && prev.start === range.start && prev.end === range.end && prev.columns === columns && prev.stride === stride
          ? prev
          : { ...range, columns, stride },
      );
    };
    return followScrolling(list, scroller, measure);
  }, [count, columnMin, gap, estimate, overscan]);

  if (!canMeasure()) return { ref, items: all as T[], columns: 0, paddingTop: 0, paddingBottom: 0 };
  if (!view) return { ref, items: all.slice(0, firstCount(options)), columns: 0, paddingTop: 0, paddingBottom: 0 };
  const rows = Math.ceil(count / view.columns);
  const end = Math.min(view.end, rows);
  const start = Math.min(view.start, end);
  return {
    ref,
    items: all.slice(start * view.columns, end * view.columns),
    columns: columnMin ? view.columns : 0,
    paddingTop: start * view.stride,
    paddingBottom: (rows - end) * view.stride,
  };
}
