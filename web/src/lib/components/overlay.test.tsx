import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Drawer, DrawerHead, Modal } from './overlay';

// A drawer opened from a button, with a confirmation modal that opens over it.
function Frame({ autoFocusName = false }: { autoFocusName?: boolean }) {
  const [drawer, setDrawer] = useState(false);
  const [modal, setModal] = useState(false);
  return (
    <>
      <button type="button">Elsewhere</button>
      <button type="button" onClick={() => setDrawer(true)}>Open drawer</button>
      {drawer ? (
        <Drawer label="Things" narrow onClose={() => setDrawer(false)}>
          <DrawerHead title="Things" onClose={() => setDrawer(false)} />
          <div className="drawer-body">
            <button type="button" onClick={() => setModal(true)}>Delete</button>
            <button type="button" disabled>Disabled</button>
          </div>
        </Drawer>
      ) : null}
      {modal ? (
        <Modal title="Delete it?" onClose={() => setModal(false)}>
          <input aria-label="Name" autoFocus={autoFocusName} />
          <button type="button" onClick={() => setModal(false)}>Cancel</button>
          <button type="button">Delete now</button>
        </Modal>
      ) : null}
    </>
  );
}

// A list whose rows ask before they go, as the downloads drawer's do: "Yes" takes the row
// with the answer, "It ended" takes it while the question stays, "Never mind" only closes.
function Rows({ initial }: { initial: string[] }) {
  const [rows, setRows] = useState(initial);
  const [asking, setAsking] = useState<string | null>(null);
  const take = () => setRows((list) => list.filter((row) => row !== asking));
  return (
    <>
      <ul>
        {rows.map((row) => (
          <li key={row}>
            <button type="button" onClick={() => setAsking(row)}>{`Remove ${row}`}</button>
          </li>
        ))}
      </ul>
      {asking ? (
        <Modal title="Sure?" onClose={() => setAsking(null)}>
          <button
            type="button"
            onClick={() => {
              setAsking(null);
              take();
            }}
          >
            Yes
          </button>
          <button type="button" onClick={take}>
            It ended
          </button>
          <button type="button" onClick={() => setAsking(null)}>
            Never mind
          </button>
        </Modal>
      ) : null}
    </>
  );
}

const button = (name: string) => screen.getByRole('button', { name });
const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });
const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });

function openDrawer() {
  button('Open drawer').focus();
  fireEvent.click(button('Open drawer'));
}

describe('modals and drawers', () => {
  it('take the focus, keep Tab inside, close on Escape and give the focus back', () => {
    render(<Frame />);
    openDrawer();
    const drawer = screen.getByRole('dialog', { name: 'Things' });
    expect(drawer.className).toBe('drawer narrow');
    expect(document.activeElement).toBe(button('Close'));

    // Close, then Delete (the disabled button is skipped); before the start is the end,
    // past the end the start again.
    tab(true);
    expect(document.activeElement).toBe(button('Delete'));
    tab();
    expect(document.activeElement).toBe(button('Close'));

    // A click elsewhere takes the focus out; the next Tab brings it back in.
    button('Elsewhere').focus();
    tab();
    expect(document.activeElement).toBe(button('Close'));

    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button('Open drawer'));
  });

  it('stacked, Escape closes only the topmost, and each gives the focus back to its opener', () => {
    render(<Frame />);
    openDrawer();
    button('Delete').focus();
    fireEvent.click(button('Delete'));
    const modal = screen.getByRole('dialog', { name: 'Delete it?' });
    expect(modal.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Name' }));
    tab(true);
    expect(document.activeElement).toBe(button('Delete now'));
    tab();
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Name' }));

    escape();
    expect(screen.queryByRole('dialog', { name: 'Delete it?' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Things' })).toBeTruthy();
    expect(document.activeElement).toBe(button('Delete'));

    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button('Open drawer'));
  });

  it('leaves the focus on a field with autoFocus and still returns it to the opener', () => {
    render(<Frame autoFocusName />);
    openDrawer();
    button('Delete').focus();
    fireEvent.click(button('Delete'));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Name' }));
    fireEvent.click(button('Cancel'));
    expect(document.activeElement).toBe(button('Delete'));
  });

  it('a modal closes from its backdrop but not from a click inside', () => {
    const onClose = vi.fn();
    render(
      <Modal title="Hello" onClose={onClose}>
        <p>Inside</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Hello' });
    // Nothing to focus inside: the box itself holds the focus, and Tab keeps it there.
    expect(document.activeElement).toBe(dialog);
    tab();
    expect(document.activeElement).toBe(dialog);
    fireEvent.click(screen.getByText('Inside'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(dialog.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('whose opener went with its action gives the focus to the nearest control still there', async () => {
    render(<Rows initial={['Moss', 'Paper']} />);
    button('Remove Moss').focus();
    fireEvent.click(button('Remove Moss'));
    button('Yes').focus();
    fireEvent.click(button('Yes'));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(button('Remove Paper')));
  });

  it('whose opener went while it was open gives the focus to the control that followed it, as the guard would', () => {
    // The row goes while its question is open (the download it asked about ended).
    render(<Rows initial={['Ash', 'Moss', 'Paper']} />);
    button('Remove Moss').focus();
    fireEvent.click(button('Remove Moss'));
    fireEvent.click(button('It ended'));
    button('Never mind').focus();
    fireEvent.click(button('Never mind'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button('Remove Paper'));
  });
});
