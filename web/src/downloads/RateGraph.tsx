import { useState } from 'react';
import { formatRate } from '../lib/format';
import { appendRate, areaPath, GRAPH_HEIGHT, GRAPH_WIDTH, graphPoints } from './rateGraph';

/**
 * The network gauge's line graph. Its history starts with the rate at the
 * moment it is shown and grows only when the rate changes, so it lives as
 * long as the drawer is open.
 */
export function RateGraph({ rate }: { rate: number }) {
  const [history, setHistory] = useState(() => appendRate([], rate));
  if (history[history.length - 1] !== rate) setHistory(appendRate(history, rate));
  const points = graphPoints(history);
  const peak = Math.max(0, ...history);
  const summary =
    history.length < 2
      ? 'Download rate: not enough readings yet'
      : `Download rate over the last ${history.length} readings: now ${formatRate(rate)}, highest ${formatRate(peak)}`;
  return (
    <svg
      className="gauge-graph"
      viewBox={`0 0 ${GRAPH_WIDTH} ${GRAPH_HEIGHT}`}
      preserveAspectRatio="none"
      role="img"
      aria-label={summary}
    >
      <title>{summary}</title>
      {points.length > 0 ? (
        <>
          <path className="gauge-fill" d={areaPath(points)} />
          <polyline
            className="gauge-line"
            points={points.map(([x, y]) => `${Number(x.toFixed(2))},${Number(y.toFixed(2))}`).join(' ')}
            vectorEffect="non-scaling-stroke"
          />
        </>
      ) : null}
    </svg>
  );
}
