import { useState } from 'react';
import clsx from 'clsx';
import { Gauge, HardDrive, Server, Zap } from 'lucide-react';
import { Badge, Spinner } from '../lib/components/blocks';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { errorText, formatBytes, formatRate } from '../lib/format';
import type { ProbeResult } from '../lib/types';
import { copyBadge, fastestProbe, hostsSentence, probeBars, type GameCopy } from './detail';

export function DownloadHosts({ gameId, copies }: { gameId: string; copies: readonly GameCopy[] }) {
  const [results, setResults] = useState<ProbeResult[] | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  if (copies.length === 0) return null;

  const measure = () => {
    setMeasuring(true);
    setFailure(null);
    commands.testDownloadSources(gameId).then(
      (answer) => {
        setResults(listOf<ProbeResult>(answer));
        setMeasuring(false);
      },
      (reason: unknown) => {
        setFailure(errorText(reason));
        setMeasuring(false);
      },
    );
  };

  const fastest = results ? fastestProbe(results) : null;
  const bars = results ? probeBars(results) : [];

  return (
    <section className="detail-section" aria-label="Download hosts">
      <h3>
        <Server size={16} aria-hidden="true" /> Download hosts
      </h3>
      <p className="muted small">{hostsSentence(copies)}</p>
      <ul className="host-list">
        {copies.map((copy, i) => {
          const [text, tone] = copyBadge(copy);
          return (
            <li key={`${copy.gameId}:${copy.libraryName}:${i}`} className="host-row">
              <HardDrive size={16} className="host-icon" aria-hidden="true" />
              <span className="host-copy">
                <strong>{copy.libraryName}</strong>
                <span className="muted small truncate path">{copy.relPath}</span>
              </span>
              <span className="host-meta muted small">{formatBytes(copy.sizeBytes)}</span>
              <Badge tone={tone}>{text}</Badge>
            </li>
          );
        })}
      </ul>
      <div className="host-actions">
        <button type="button" className="btn small-btn" disabled={measuring} onClick={measure}>
          {measuring ? <Spinner /> : <Gauge size={15} aria-hidden="true" />}
          {measuring ? 'Measuring…' : 'Test download speeds'}
        </button>
        {fastest ? (
          <span className="muted small">
            Fastest right now: {fastest.label} at {formatRate(fastest.bytes_per_second ?? 0)}
          </span>
        ) : null}
      </div>
      {failure ? <p className="error small">{failure}</p> : null}
      {results && results.length > 0 ? (
        <ul className="probe-list">
          {results.map((result, i) => {
            const bar = bars[i];
            return (
              <li key={`${result.node_id ?? 'server'}:${i}`} className={clsx('probe-row', !result.ok && 'failed')}>
                <span className="probe-icon" aria-hidden="true">
                  {result.direct ? <Zap size={15} /> : <Server size={15} />}
                </span>
                <span className="probe-copy">
                  <strong>{result.label}</strong>
                  <span className="muted small">{result.direct ? 'Straight from this host' : 'Relayed by the Quellmoor server'}</span>
                </span>
                <span className="probe-meta small">
                  {result.ok
                    ? [
                        typeof result.bytes_per_second === 'number' ? formatRate(result.bytes_per_second) : null,
                        result.latency_ms != null ? `${Math.round(result.latency_ms)} ms` : null,
                      ]
                        .filter(Boolean)
                        .join(' · ')
                    : result.detail || 'Did not answer'}
                </span>
                {bar != null ? (
                  <span className="probe-bar" aria-hidden="true">
                    <span style={{ width: `${bar}%` }} />
                  </span>
                ) : null}
              </li>
            );
          })}
        </ul>
      ) : null}
    </section>
  );
}
