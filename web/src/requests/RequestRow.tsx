import clsx from 'clsx';
import { ArrowUp } from 'lucide-react';
import { Badge } from '../lib/components/blocks';
import { formatRelativeTime } from '../lib/format';
import { STATUS_INFO, type GameRequest } from './model';
import { useRequestActions } from './useRequestActions';

export interface RequestRowProps {
  request: GameRequest;
  onOpenGameId?: (gameId: string) => void;
}

export function RequestRow({ request, onOpenGameId }: RequestRowProps) {
  const { vote } = useRequestActions();
  const status = STATUS_INFO[request.status] ?? STATUS_INFO.pending;
  const detail = request.adminNote || request.note;
  const gameId = request.gameId;
  const canOpen = request.status === 'added' && gameId && onOpenGameId;
  const body = (
    <>
      <span className="request-row-title">
        <strong className="truncate">{request.title}</strong> <Badge tone={status.tone}>{status.label}</Badge>
      </span>
      {detail ? <span className="muted small request-row-note">{detail}</span> : null}
      <span className="muted small">asked {formatRelativeTime(request.createdAt)}</span>
    </>
  );
  return (
    <div className="request-row">
      <button
        type="button"
        className={clsx('request-vote', request.hasVoted && 'active')}
        aria-pressed={request.hasVoted}
        // The name starts with the count the button shows, then says what a press does.
        aria-label={`${request.votes} ${request.votes === 1 ? 'vote' : 'votes'}. ${request.hasVoted ? 'Withdraw your vote for ' : 'Vote for '}${request.title}`}
        // One change at a time per request, so a quick double click never sends two opposite ones.
        disabled={vote.isPending}
        onClick={() => vote.mutate({ id: request.id, wanted: !request.hasVoted })}
      >
        <ArrowUp size={15} aria-hidden="true" />
        <span>{request.votes}</span>
      </button>
      {canOpen ? (
        <>
          <button
            type="button"
            className="request-row-body request-row-open"
            title={`Open ${request.title}`}
            onClick={() => onOpenGameId(gameId)}
          >
            {body}
          </button>
          <button type="button" className="btn btn-ghost small-btn" onClick={() => onOpenGameId(gameId)}>
            Open
          </button>
        </>
      ) : (
        <div className="request-row-body">{body}</div>
      )}
    </div>
  );
}
