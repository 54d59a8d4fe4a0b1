// Plain stand-ins for the screens and overlays the window hosts, with the
// inputs the finished ones take. Each is replaced when its screen is built.
import { Modal } from '../lib/components/blocks';

export function RequestDialog({ onClose }: { initialTitle: string; onClose: () => void }) {
  return (
    <Modal title="Request a game" onClose={onClose}>
      <p className="muted">Game requests can be made from here soon.</p>
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
