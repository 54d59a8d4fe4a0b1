import { CloudDownload, CloudUpload } from 'lucide-react';
import { Modal } from '../lib/components/blocks';
import { formatRelativeTime } from '../lib/format';
import type { ConflictChoice, SaveConflict } from './beforePlay';
import './saves.css';

/** Asks which copy of a save to keep when this machine's and the cloud's both changed. */
export function SaveConflictDialog({
  conflict,
  onChoose,
}: {
  conflict: SaveConflict;
  onChoose: (choice: ConflictChoice) => void;
}) {
  return (
    <Modal title="Which save should the game use?" onClose={() => onChoose('later')}>
      <p>
        The save of {conflict.title} changed on this machine and in the cloud since they were last in step. The copy
        you do not keep is replaced.
      </p>
      <dl className="save-conflict-times">
        <dt>This machine’s</dt>
        <dd>{conflict.localCapturedAt ? formatRelativeTime(conflict.localCapturedAt) : '—'}</dd>
        <dt>The cloud’s</dt>
        <dd>{conflict.cloudCapturedAt ? formatRelativeTime(conflict.cloudCapturedAt) : '—'}</dd>
      </dl>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={() => onChoose('later')}>
          Decide later
        </button>
        <button type="button" className="btn btn-primary" onClick={() => onChoose('local')}>
          <CloudUpload size={16} aria-hidden="true" /> Keep this machine’s
        </button>
        <button type="button" className="btn btn-primary" onClick={() => onChoose('cloud')}>
          <CloudDownload size={16} aria-hidden="true" /> Keep the cloud’s
        </button>
      </div>
    </Modal>
  );
}
