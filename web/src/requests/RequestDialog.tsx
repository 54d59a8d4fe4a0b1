import { useState } from 'react';
import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { Send } from 'lucide-react';
import { EmptyState, ErrorLine, LoadingState, Modal, Spinner } from '../lib/components/blocks';
import { errorText } from '../lib/format';
import { REQUEST_NOTE_MAX, REQUEST_TITLE_MAX, requestListQuery, type RequestStatus } from './model';
import { RequestRow } from './RequestRow';
import { useRequestActions } from './useRequestActions';
import './requests.css';

const CHOICES: ReadonlyArray<{ status: RequestStatus | ''; label: string }> = [
  { status: '', label: 'All' },
  { status: 'pending', label: 'Pending' },
  { status: 'coming-soon', label: 'Coming soon' },
  { status: 'added', label: 'Added' },
];

export interface RequestDialogProps {
  onClose: () => void;
  onOpenGameId: (gameId: string) => void;
  /** What the store was searching for, so a missing game is asked for by that name. */
  initialTitle?: string;
}

/** "Request a game" from the store: ask by name, and see what others asked for. */
export function RequestDialog({ onClose, onOpenGameId, initialTitle = '' }: RequestDialogProps) {
  const { create } = useRequestActions();
  const [title, setTitle] = useState(initialTitle);
  const [note, setNote] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [status, setStatus] = useState<RequestStatus | ''>('');
  const list = useQuery(requestListQuery(status));
  const trimmed = title.trim();

  const submit = () => {
    if (trimmed.length < 2) return;
    setError(null);
    create.mutate(
      { title: trimmed, note: note.trim() || null },
      {
        onSuccess: (answer) => {
          setTitle('');
          setNote('');
          setNotice(
            answer?.created
              ? `Asked for ${answer.title}.`
              : `${answer?.title ?? trimmed} was already on the list — your vote went to that one.`,
          );
        },
        onError: (failure) => setError(errorText(failure)),
      },
    );
  };

  const requests = list.data ?? [];
  return (
    <Modal title="Request a game" onClose={onClose}>
      <ErrorLine message={error} />
      {notice ? <p className="notice" role="status">{notice}</p> : null}
      <form
        className="request-dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <input className="input" maxLength={REQUEST_TITLE_MAX} placeholder="Which game?" aria-label="Game title" value={title} onChange={(e) => setTitle(e.target.value)} />
        <textarea
          className="input"
          rows={2}
          maxLength={REQUEST_NOTE_MAX}
          placeholder="Anything that would help find the right one — a year, a platform, a link."
          aria-label="Note"
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
        <button type="submit" className="btn btn-primary" disabled={trimmed.length < 2 || create.isPending}>
          {create.isPending ? <Spinner /> : <Send size={15} aria-hidden="true" />}
          Send request
        </button>
      </form>
      <div className="segmented" role="group" aria-label="Filter by status">
        {CHOICES.map((choice) => (
          <button
            key={choice.label}
            type="button"
            className={clsx('segment', status === choice.status && 'active')}
            aria-pressed={status === choice.status}
            onClick={() => setStatus(choice.status)}
          >
            {choice.label}
          </button>
        ))}
      </div>
      {list.isPending ? (
        <LoadingState label="Loading requests" />
      ) : requests.length === 0 ? (
        <EmptyState title="Nothing here yet" message={status === '' ? 'Be the first to ask for something.' : 'No requests with that status.'} />
      ) : (
        <div className={clsx('request-list', list.isPlaceholderData && 'is-stale')}>
          {requests.map((request) => (
            <RequestRow key={request.id} request={request} onOpenGameId={onOpenGameId} />
          ))}
        </div>
      )}
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
