import { useCallback, useLayoutEffect, type RefObject } from 'react';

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
  useLayoutEffect(() => {
    if (areaRef.current) areaRef.current.scrollTop = positions.get(tab) ?? 0;
  }, [tab, areaRef, positions]);

  return useCallback(
    (leaving: T) => {
      if (areaRef.current) positions.set(leaving, areaRef.current.scrollTop);
    },
    [areaRef, positions],
  );
}
