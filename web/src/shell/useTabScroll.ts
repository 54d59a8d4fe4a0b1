import { useCallback, useLayoutEffect, type RefObject } from 'react';

export type ScrollPositions<T> = Map<T, number>;

/**
 * Keeps the scroll area's position per tab: the function answered remembers
 * where the tab being left stood, and a tab shown (again) starts where it
 * was left, a tab seen for the first time at the top, before the screen is
 * painted. The positions belong to the caller, so they outlive the area.
 */
export function useTabScroll<T>(
  tab: T,
  area: RefObject<HTMLElement | null>,
  positions: ScrollPositions<T>,
): (leaving: T) => void {
  useLayoutEffect(() => {
    if (area.current) area.current.scrollTop = positions.get(tab) ?? 0;
  }, [tab, area, positions]);

  return useCallback(
    (leaving: T) => {
      if (area.current) positions.set(leaving, area.current.scrollTop);
    },
    [area, positions],
  );
}
