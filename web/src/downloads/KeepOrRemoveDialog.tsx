import { Trash2 } from 'lucide-react';
import { Modal } from '../lib/components/blocks';
import { formatBytes } from '../lib/format';
import type { DownloadEntry } from './downloads';

export type Question = 'cancel' | 'dismiss';

export interface KeepOrRemoveDialogProps {
  question: Question;
  entry: DownloadEntry;
  /** The member's answer: delete the files written so far, or keep them. */
  onChoose: (deleteFiles: boolean) => void;
  onNeverMind: () => void;
}

export function KeepOrRemoveDialog({ question, entry, onChoose, onNeverMind }: KeepOrRemoveDialogProps) {
  const written = formatBytes(entry.downloaded_bytes);
  // A resume starts from the whole pieces on disk; the bytes of a piece still arriving go.
  const kept = entry.finished_bytes;
  const title = question === 'cancel' ? `Stop downloading ${entry.title}?` : `Remove ${entry.title} from the list?`;
  return (
    <Modal title={title} onClose={onNeverMind}>
      <p>
        {written} of {entry.title} {question === 'cancel' ? 'has been written' : 'is written'} to{' '}
        <span className="path">{entry.destination}</span>.
      </p>
      <p className="muted small">
        {kept > 0
          ? `Keeping the files keeps its finished pieces, ${formatBytes(kept)} of it: the download picks up from there later. Removing them frees the space now and starts from nothing next time.`
          : 'No piece of it has finished yet, so keeping the files would keep nothing: the next start fetches it all again. Removing them frees the space now.'}
      </p>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onNeverMind}>
          Never mind
        </button>
        {kept > 0 ? (
          <button type="button" className="btn" onClick={() => onChoose(false)}>
            Keep the files
          </button>
        ) : null}
        <button type="button" className="btn btn-danger" onClick={() => onChoose(true)}>
          <Trash2 size={15} aria-hidden="true" />
          Remove {written}
        </button>
      </div>
    </Modal>
  );
}
