import { useState } from 'react';
import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { EmptyState, ErrorLine, RowSkeleton } from '../lib/components/blocks';
import { errorText } from '../lib/format';
import { digestQuery, requestListQuery, STATUS_INFO, type RequestStatus, type Suggestion } from './model';
import { DiscoverShelves } from './DiscoverShelves';
import { RequestFinder } from './RequestFinder';
import { RequestRow } from './RequestRow';
import { SuggestionDrawer } from './SuggestionDrawer';
import { useSuggestionAct } from './useSuggestionAct';
import './requests.css';

const FILTERS: ReadonlyArray<{ status: RequestStatus | ''; label: string }> = [
  { status: '', label: 'All' },
  { status: 'pending', label: 'Pending' },
  { status: 'coming-soon', label: 'Coming soon' },
  { status: 'added', label: 'Added' },
  { status: 'denied', label: 'Denied' },
];

export interface RequestsScreenProps {
  onOpenGameId: (gameId: string) => void;
}

export function RequestsScreen({ onOpenGameId }: RequestsScreenProps) {
  const [error, setError] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [status, setStatus] = useState<RequestStatus | ''>('');
  const [drawer, setDrawer] = useState<Suggestion | null>(null);
  const showError = (failure: unknown) => setError(errorText(failure));
  const { act, runningTitle } = useSuggestionAct(showError);
  const digest = useQuery(digestQuery()).data;
  const list = useQuery(requestListQuery(status));

  const open = (suggestion: Suggestion) => {
    if (suggestion.gameId) onOpenGameId(suggestion.gameId);
    else setDrawer(suggestion);
  };
  const counts = digest?.counts;
  const requests = list.data ?? [];
  const label = STATUS_INFO[status as RequestStatus]?.label ?? '';

  return (
    <section className="tab-content requests" aria-label="Requests">
      <header className="requests-head">
        <div>
          <h1>Requests</h1>
          <p className="muted">Ask for anything missing. The more people back a title, the higher it climbs.</p>
        </div>
        {counts ? (
          <div className="requests-tally">
            <Tally value={counts.pending ?? 0} label="Open" />
            <Tally value={counts['coming-soon'] ?? 0} label="On the way" accent />
            <Tally value={counts.added ?? 0} label="Added" />
          </div>
        ) : null}
      </header>
      <ErrorLine message={error} />
      <RequestFinder text={text} onText={setText} runningTitle={runningTitle} onOpen={open} onAct={act.mutate} onError={showError} />
      {text.trim().length < 2 ? <DiscoverShelves runningTitle={runningTitle} onOpen={open} onAct={act.mutate} /> : null}
      <div className="chip-row" role="group" aria-label="Filter by status">
        {FILTERS.map((filter) => (
          <button
            key={filter.label}
            type="button"
            className={clsx('chip', status === filter.status && 'active')}
            aria-pressed={status === filter.status}
            onClick={() => setStatus(filter.status)}
          >
            {filter.label}
          </button>
        ))}
      </div>
      {list.isPending ? (
        <RowSkeleton rows={5} />
      ) : requests.length === 0 && !list.isPlaceholderData ? (
        status === '' ? (
          <EmptyState title="No requests yet" message="Be the first — search for something above, or back one of the titles on the shelves." />
        ) : (
          <EmptyState title={`Nothing ${label.toLowerCase()}`} message="Try another filter." />
        )
      ) : (
        <div className={clsx('request-list', list.isPlaceholderData && 'is-stale')}>
          {requests.map((request) => (
            <RequestRow key={request.id} request={request} onOpenGameId={onOpenGameId} />
          ))}
        </div>
      )}
      {drawer ? (
        <SuggestionDrawer
          suggestion={drawer}
          running={runningTitle === drawer.title}
          onAct={() => act.mutate(drawer, { onSuccess: () => setDrawer(null) })}
          onClose={() => setDrawer(null)}
        />
      ) : null}
    </section>
  );
}

function Tally({ value, label, accent = false }: { value: number; label: string; accent?: boolean }) {
  return (
    <div className={clsx('requests-tally-item', accent && 'accent')}>
      <strong>{value.toLocaleString()}</strong>
      <span className="muted small">{label}</span>
    </div>
  );
}
