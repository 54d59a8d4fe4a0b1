/** How many rate values the network graph keeps. */
export const RATE_HISTORY_LENGTH = 30;

/** The history with the rate appended when it differs from the last one. */
export function appendRate(history: readonly number[], rate: number): readonly number[] {
  if (history.length > 0 && history[history.length - 1] === rate) return history;
  const next = [...history, rate];
  return next.length > RATE_HISTORY_LENGTH ? next.slice(next.length - RATE_HISTORY_LENGTH) : next;
}

export const GRAPH_WIDTH = 100;
export const GRAPH_HEIGHT = 32;

/**
 * The points of the graph in its 100 × 32 box: first value at the left edge,
 * last at the right, the largest (at least 1) at the top. Fewer than two
 * values draw nothing.
 */
export function graphPoints(history: readonly number[]): Array<[number, number]> {
  if (history.length < 2) return [];
  const top = Math.max(1, ...history);
  const last = history.length - 1;
  return history.map((value, i) => [(i / last) * GRAPH_WIDTH, GRAPH_HEIGHT - (value / top) * GRAPH_HEIGHT]);
}

const fixed = (n: number) => Number(n.toFixed(2)).toString();

/** The filled area under the line, closed along the bottom edge. */
export function areaPath(points: ReadonlyArray<[number, number]>): string {
  if (points.length === 0) return '';
  return `M0 ${GRAPH_HEIGHT} ${points.map(([x, y]) => `L${fixed(x)} ${fixed(y)}`).join(' ')} L${GRAPH_WIDTH} ${GRAPH_HEIGHT} Z`;
}
