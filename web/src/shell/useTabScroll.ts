import { useCallback, useLayoutEffect, type RefObject } from 'react';
import { restoreScroll } from '../lib/scrolling';

export type ScrollPositions<T> = Map<T, number>;

/**
 * Keeps the scroll areaRef's position per tab: the function answered remembers
 * where the tab being left stood, and a tab shown (again) starts where it
 * was left, a tab seen for the first time at the top, before the screen is
 * painted. The positions belong to the caller, so they outlive the areaRef.
 */
export function useTabScroll<T>(
  tab: T,
  areaRef: RefObject<HTMLElement | null>,
  positions: ScrollPositions<T>,
): (leaving: T) => void {
  // A long list draws a screenful first and its full height a moment later: the place
  // is kept for it until then.
  useLayoutEffect(() => {
    const area = areaRef.current;
    return area ? restoreScroll(area, positions.get(tab) ?? 0) : undefined;
  }, [tab, areaRef, positions]);

  return useCallback(
    (leaving: T) => {
      if (areaRef.current) positions.set(leaving, areaRef.current.scrollTop);
    },
    [areaRef, positions],
  );
}
