// What the windowed lists share: finding the element that scrolls them, and looking
// again whenever it scrolls or either of them changes size; and putting a scroll area
// back where it stood once a windowed list in it has grown to its full height.

// Without ResizeObserver (the test DOM) nothing can be measured: every item is drawn.
export const canMeasure = () => typeof ResizeObserver !== 'undefined';

/** The nearest ancestor that scrolls vertically; none when the page itself scrolls. */
export function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node;
  }
  return null;
}

/**
 * Calls `look` now and whenever `scroller` (the window when null) scrolls or it or `list`
 * changes size; answers the function that stops that.
 */
export function followScrolling(list: HTMLElement, scroller: HTMLElement | null, look: () => void): () => void {
  look();
  const target = scroller ?? window;
  target.addEventListener('scroll', look, { passive: true });
  const resize = new ResizeObserver(look);
  resize.observe(list);
  if (scroller) resize.observe(scroller);
  return () => {
    target.removeEventListener('scroll', look);
    resize.disconnect();
  };
}

// What the member does to scroll by themselves: from then on the place is theirs.
const OWN_SCROLLING = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;

/**
 * Puts `area` at `top`. A windowed list draws only a screenful at first, so the area may
 * be too short to reach `top` yet: then the place is set again each time its content
 * grows, until it is reached or the member scrolls by themselves. Answers the function
 * that stops waiting (call it when the area shows something else).
 */
export function restoreScroll(area: HTMLElement, top: number): () => void {
  area.scrollTop = top;
  const reached = () => Math.abs(area.scrollTop - top) <= 1 || area.scrollTop >= top;
  if (reached() || !canMeasure()) return () => undefined;
  const resize = new ResizeObserver(() => {
    area.scrollTop = top;
    if (reached()) stop();
  });
  for (const child of Array.from(area.children)) resize.observe(child);
  function stop() {
    resize.disconnect();
    for (const type of OWN_SCROLLING) area.removeEventListener(type, stop);
  }
  for (const type of OWN_SCROLLING) area.addEventListener(type, stop, { passive: true });
  return stop;
}
