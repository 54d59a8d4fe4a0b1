// Plain stand-ins for the screens and overlays the window hosts, with the
// inputs the finished ones take. Each is replaced when its screen is built.
import { Modal } from '../lib/components/blocks';
import { TABS, type TabId } from './tabs';

export function PlaceholderScreen({ tab }: { tab: TabId }) {
  const label = TABS.find((t) => t.id === tab)?.label ?? tab;
  return (
    <section className="tab-content tab-placeholder" aria-label={label}>
      <h1>{label}</h1>
      <p className="muted">This part of Quellmoor is still being built.</p>
    </section>
  );
}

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
