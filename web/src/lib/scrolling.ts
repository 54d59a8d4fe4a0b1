// What the windowed lists share: finding the element that scrolls them, and looking
// again whenever it scrolls or either of them changes size.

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
