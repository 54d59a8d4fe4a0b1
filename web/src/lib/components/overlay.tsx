/**
 * Modals and drawers: one building block, so every overlay behaves the same way.
 * While an overlay is open, Tab and Shift+Tab stay inside it, Escape closes it (only
 * the topmost one when overlays are stacked, e.g. a confirmation over a drawer), and
 * when it closes the focus goes back to what had it when it opened (the button that
 * opened it, usually), or, when that is gone (a row the dialog's answer removed), to
 * the nearest control still there. At opening the focus moves into the box: to an
 * element with `autoFocus` when there is one, else to the first control, else to the
 * box itself; a modal whose controls are not ready yet (still loading) may hold it on
 * its heading instead (`focusHeading`).
 *
 * Use:
 *   <Modal title="Delete this group?" onClose={close}>…<div className="modal-actions">…</div></Modal>
 *
 *   <Drawer label="Downloads" narrow onClose={close}>
 *     <DrawerHead title="Downloads" onClose={close} />
 *     <div className="drawer-body">…</div>
 *   </Drawer>
 *
 * A drawer whose top is not the standard head (the game's hero image) puts its own
 * content first and its close button (class "drawer-close") where it likes. An
 * overlay of another shape calls `useOverlay(onClose)` and puts the returned ref on its
 * box (role "dialog", aria-modal, tabIndex -1).
 */
import { useEffect, useId, useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import clsx from 'clsx';
import { X } from 'lucide-react';
import { focusablesIn, focusIsLost, nearestStableControl, placeOf, type Place } from '../focus';

// Open overlays, the innermost last: keys and the focus belong to the last one.
const stack: HTMLElement[] = [];

function keepTabInside(event: KeyboardEvent, box: HTMLElement) {
  const items = focusablesIn(box);
  const active = document.activeElement;
  if (items.length === 0) {
    event.preventDefault();
    box.focus();
    return;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  if (!box.contains(active)) {
    // The focus went elsewhere (a click on the title bar): the next Tab brings it back.
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && (active === first || active === box)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

export interface OverlayOptions {
  /** Where the focus goes at opening instead of the first control. */
  initialFocus?: RefObject<HTMLElement | null>;
}

export function useOverlay<T extends HTMLElement>(onClose: () => void, { initialFocus }: OverlayOptions = {}): RefObject<T | null> {
  const ref = useRef<T>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  // Where the focus goes at opening is read once, as the overlay opens.
  const initial = useRef(initialFocus);
  // Read while rendering: children with autoFocus take the focus before any effect runs.
  // Where the opener stood is kept too, for when it is gone by the time the overlay closes.
  const opener = useRef<Place | null | undefined>(undefined);
  if (opener.current === undefined) opener.current = document.activeElement ? placeOf(document.activeElement) : null;

  // In the layout phase, at opening and at closing alike: the focus never waits on the
  // page body for a passive effect.
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return undefined;
    stack.push(box);
    if (!box.contains(document.activeElement)) (initial.current?.current ?? focusablesIn(box)[0] ?? box).focus();
    const onKey = (event: KeyboardEvent) => {
      if (stack[stack.length - 1] !== box) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close.current();
      } else if (event.key === 'Tab' || event.code === 'Tab') {
        // (WebKit may name Shift+Tab's key "Unidentified": the key's code still says Tab.)
        keepTabInside(event, box);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      stack.splice(stack.indexOf(box), 1);
      const place = opener.current ?? null;
      // Only when the focus is still ours to give: inside the closing box or nowhere.
      const active = document.activeElement;
      if (!focusIsLost() && !(active && box.contains(active))) return;
      // The answer that closes the overlay may take its opener away in the same change,
      // after this: the page's focus guard then gives the focus to what is nearest.
      nearestStableControl(place, box)?.focus({ preventScroll: true });
    };
  }, []);
  return ref;
}

export interface ModalProps {
  title: string;
  /** A class of the box beside "modal" (a question that needs more room). */
  className?: string;
  onClose: () => void;
  /** Opens with the focus on the heading, not on the first control (one not ready yet). */
  focusHeading?: boolean;
  /** The heading, which can take the focus: the next step of an action that empties the dialog. */
  headingRef?: RefObject<HTMLHeadingElement | null>;
  children?: ReactNode;
}

export function Modal({ title, className, onClose, focusHeading = false, headingRef, children }: ModalProps) {
  const headingId = useId();
  const ownHeading = useRef<HTMLHeadingElement>(null);
  const heading = headingRef ?? ownHeading;
  const box = useOverlay<HTMLDivElement>(onClose, { initialFocus: focusHeading ? heading : undefined });
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div
        ref={box}
        className={clsx('modal', className)}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 id={headingId} ref={heading} tabIndex={-1}>
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}

export interface DrawerProps {
  /** The drawer's accessible name (usually its heading's text). */
  label: string;
  onClose: () => void;
  /** The narrow form (downloads, profile). */
  narrow?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Drawer({ label, onClose, narrow = false, className, children }: DrawerProps) {
  const box = useOverlay<HTMLDivElement>(onClose);
  return (
    <>
      <div className="drawer-backdrop" onClick={onClose} />
      <div
        ref={box}
        className={clsx('drawer', narrow && 'narrow', className)}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
      >
        {children}
      </div>
    </>
  );
}

/** The standard top of a drawer: its heading, anything given, and the close button. */
export function DrawerHead({ title, onClose, children }: { title: ReactNode; onClose: () => void; children?: ReactNode }) {
  return (
    <div className="drawer-head">
      <h2 tabIndex={-1}>{title}</h2>
      {children}
      <DrawerClose onClose={onClose} />
    </div>
  );
}

export function DrawerClose({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" className="icon-btn drawer-close" aria-label="Close" title="Close" onClick={onClose}>
      <X size={18} aria-hidden="true" />
    </button>
  );
}
