// Plain stand-ins for the screens and overlays the window hosts, with the
// inputs the finished ones take. Each is replaced when its screen is built.
import type { ReactNode } from 'react';
import { Modal } from '../lib/components/blocks';
import { Drawer, DrawerHead } from '../lib/components/overlay';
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

function PlainDrawer({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  return (
    <Drawer label={title} narrow onClose={onClose}>
      <DrawerHead title={title} onClose={onClose} />
      <div className="drawer-body">{children}</div>
    </Drawer>
  );
}

export function ProfileDrawer({ onClose }: { userId: string; onClose: () => void }) {
  return <PlainDrawer title="Profile" onClose={onClose} />;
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
