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

/**
 * What keeping the files does. A resume starts from the whole pieces on disk; the bytes
 * of a piece still arriving stay on disk but are fetched again. Where the two differ the
 * member is told both: what stays on disk, and what of it is kept for later.
 */
export function keepingSays(entry: Pick<DownloadEntry, 'downloaded_bytes' | 'finished_bytes'>): string {
  const written = formatBytes(entry.downloaded_bytes);
  const kept = formatBytes(entry.finished_bytes);
  const removing = 'Removing them frees the space now and starts from nothing next time.';
  if (!(entry.finished_bytes > 0)) {
    return 'No piece of it has finished yet, so keeping the files would keep nothing: the next start fetches it all again. Removing them frees the space now.';
  }
  if (kept === written) {
    return `Keeping the files keeps its finished pieces, ${kept} of it: the download picks up from there later. ${removing}`;
  }
  return `Keeping the files leaves ${written} on disk, of which its finished pieces, ${kept}, are kept for later: the download picks up from them and fetches the rest again. ${removing}`;
}

export function KeepOrRemoveDialog({ question, entry, onChoose, onNeverMind }: KeepOrRemoveDialogProps) {
  const written = formatBytes(entry.downloaded_bytes);
  const title = question === 'cancel' ? `Stop downloading ${entry.title}?` : `Remove ${entry.title} from the list?`;
  return (
    <Modal title={title} className="keep-or-remove" onClose={onNeverMind}>
      <p>
        {written} of {entry.title} {question === 'cancel' ? 'has been written' : 'is written'} to{' '}
        <span className="path">{entry.destination}</span>.
      </p>
      <p className="muted small">{keepingSays(entry)}</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onNeverMind}>
          Never mind
        </button>
        {entry.finished_bytes > 0 ? (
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
