/**
 * Where the keyboard goes on when the control that held it goes away.
 *
 * The window drops the focus to the page body when the focused control is removed or
 * turns disabled (a button whose action runs, a row an answer takes away, an overlay's
 * opener that is gone when it closes), and the next Tab starts over at the sidebar.
 * One guard, installed once for the page (`guardFocus`), catches every such fall and
 * gives the focus to the nearest stable control, judged from where the lost control
 * stood. An action whose next step is something else names it (the control that
 * replaces the one pressed, the list it changed, the dialog's heading) with
 * `useFocusNextStep`, which acts first: in a layout effect or right after a change a
 * handler makes itself, never in a passive effect, since on a loaded machine the window
 * can be painted and looked at between a render and its passive effects. The guard
 * runs after the change, before the window is painted, and leaves a focus that a
 * named step has already placed.
 */
import { useLayoutEffect, useRef } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(',');

/** The controls inside `box` that Tab reaches, in document order. */
export function focusablesIn(box: ParentNode): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden], [inert]'));
}

/** True when an element can hold the focus now: in the page, not disabled and not hidden. */
function canHoldFocus(el: Element | null | undefined): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && !el.matches(':disabled') && !el.closest('[hidden], [inert]');
}

/**
 * The focus fell: nothing or the body holds it, or the element that does is out of the
 * page or disabled (the window takes it off such an element at its next style update,
 * which may come after this look).
 */
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !canHoldFocus(active);
}

export interface NextStepOptions {
  /** Also move when the focus is still here (inside it): where an earlier step left it. */
  from?: Element | null;
  /** Leave the scroll positions as they are (a scroll area given the focus itself). */
  preventScroll?: boolean;
}

/** Puts the focus on `target` when it fell (or still sits in `from`); answers whether it did. */
export function focusNextStep(target: HTMLElement | null | undefined, { from, preventScroll }: NextStepOptions = {}): boolean {
  if (!canHoldFocus(target)) return false;
  const active = document.activeElement;
  if (!focusIsLost() && !(from && active && from.contains(active))) return false;
  if (active === target) return true;
  target.focus({ preventScroll });
  return document.activeElement === target;
}

/**
 * After each render in which `step` changed (compared with Object.is), as the DOM has
 * just changed: when the focus fell (or still sits in `from`), it goes to what `next`
 * names, which is told the step before (naming nothing leaves the focus to the guard).
 * `step` is what the change is about (a pending flag, a state, a list).
 */
export function useFocusNextStep<Step>(
  step: Step,
  next: (before: Step) => HTMLElement | null | undefined,
  from?: () => Element | null | undefined,
): void {
  const previous = useRef(step);
  useLayoutEffect(() => {
    if (Object.is(previous.current, step)) return;
    const before = previous.current;
    previous.current = step;
    focusNextStep(next(before), { from: from?.() });
  });
}

// ---- where a control stood, and what is nearest to it ----

/** Where a control stood: the part that held it, and its neighbours there then. */
interface Slot {
  parent: Element;
  previous: Node | null;
  next: Node | null;
}

/** Where an element stands, kept for when it is gone: its slot in each part that holds it, nearest first. */
export interface Place {
  element: Element;
  slots: readonly Slot[];
}

const slotHere = (el: Element): Slot | null =>
  el.parentElement && { parent: el.parentElement, previous: el.previousSibling, next: el.nextSibling };

export function placeOf(el: Element): Place {
  const slots: Slot[] = [];
  for (let at: Element | null = el; at; at = at.parentElement) {
    const slot = slotHere(at);
    if (slot) slots.push(slot);
  }
  return { element: el, slots };
}

/**
 * The control nearest to a place that may be gone, by the guard's one rule (`nearestStop`):
 * the element itself when it can still hold the focus, else what stands nearest to where
 * it stood, from the nearest part of its place still in the page, leaving out what lies
 * inside `except` (an overlay that is closing). The page as a whole is no place: a focus
 * that was on the body has nowhere to go back to.
 */
export function nearestStableControl(place: Place | null, except?: Element | null): HTMLElement | null {
  if (!place) return null;
  const { element } = place;
  if (element === document.body || element === document.documentElement) return null;
  if (canHoldFocus(element) && !except?.contains(element)) return element;
  const slot = element.isConnected ? slotHere(element) : place.slots.find((s) => s.parent.isConnected);
  return slot ? nearestStop(slot, element, except) : null;
}

/** `node` lies after `ref` in the page, or inside it. */
const atOrAfter = (ref: Node, node: Node) =>
  ref === node || ref.contains(node) || (ref.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
/** `node` lies before `ref` in the page, or inside it. */
const atOrBefore = (ref: Node, node: Node) =>
  ref === node || ref.contains(node) || (ref.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING) !== 0;

const isDialog = (el: Element) => el.matches('[role="dialog"], [role="alertdialog"]');

/** The last record of the change that took `node` (or a part holding it) out. */
function removedIn(records: readonly MutationRecord[], node: Node): MutationRecord | undefined {
  for (let i = records.length - 1; i >= 0; i--) {
    const record = records[i]!;
    if (record.type === 'childList' && [...record.removedNodes].some((gone) => gone === node || gone.contains(node))) return record;
  }
  return undefined;
}

/**
 * Where `lost` stood: in place when it is still in the page (disabled, hidden), else
 * where the change took it from, up to the nearest part that is still there.
 */
function slotOf(lost: Element, records: readonly MutationRecord[]): Slot | null {
  if (lost.isConnected) return slotHere(lost);
  for (let node: Node = lost; ; ) {
    const record = removedIn(records, node);
    if (!record) return null;
    if (record.target.isConnected && record.target instanceof Element) {
      return { parent: record.target, previous: record.previousSibling, next: record.nextSibling };
    }
    node = record.target;
  }
}

/**
 * The nearest stable control to a slot, looked for from the slot outwards: what stands
 * in its place now (the control that replaced the lost one), the next control after it
 * (the next row), else the one just before it (the row before, when it was the last),
 * else the part itself when it can take the focus (an entry, the main area); then the
 * same one part further out. A dialog is never left: reached, it gives its heading, or
 * itself, rather than a control beside the list (its Close).
 */
function nearestStop(slot: Slot, lost: Element, except?: Element | null): HTMLElement | null {
  let level: Element | null = slot.parent;
  let previous = slot.previous?.parentNode === level ? slot.previous : null;
  let next = slot.next?.parentNode === level ? slot.next : null;
  let inner = true;
  while (level && level !== document.body && level !== document.documentElement) {
    const controls = focusablesIn(level).filter((el) => el !== lost && canHoldFocus(el) && !except?.contains(el));
    const after = next ? controls.filter((el) => atOrAfter(next!, el)) : [];
    const before = previous ? controls.filter((el) => atOrBefore(previous!, el)) : [];
    // Inside the part the walk comes from; further out that part has been looked through.
    const inPlace = inner ? controls.find((el) => !after.includes(el) && !before.includes(el)) : undefined;
    if (inPlace) return inPlace;
    if (isDialog(level)) {
      const heading = level.querySelector('h1[tabindex], h2[tabindex], h3[tabindex]');
      return canHoldFocus(heading) ? heading : canHoldFocus(level) ? level : null;
    }
    const stop = after[0] ?? before.at(-1) ?? (level.hasAttribute('tabindex') && canHoldFocus(level) ? level : undefined);
    if (stop) return stop;
    previous = level.previousSibling;
    next = level.nextSibling;
    level = level.parentElement;
    inner = false;
  }
  return null;
}

/**
 * Installs the page's one guard of the focus and answers its removal. Whenever the
 * focused element leaves the page, turns disabled or is hidden, and no named step has
 * put the focus elsewhere by the end of that change, the focus goes to the nearest
 * stable control (`nearestStop`). A control that was only disabled while its action
 * ran gets the focus back once it is enabled again, if the focus still rests where the
 * guard put it. A focus the member put away (a click on blank space) stays away.
 */
export function guardFocus(): () => void {
  let held: Element | null = document.activeElement === document.body ? null : document.activeElement;
  let lent: { control: Element; stop: HTMLElement } | null = null;

  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || target === document.body || target === document.documentElement) return;
    held = target;
    if (lent && target !== lent.stop) lent = null;
  };
  const onFocusOut = (event: FocusEvent) => {
    // Left for nothing while it could still hold it: put away, not taken away.
    if (event.relatedTarget === null && event.target === held && canHoldFocus(held)) held = null;
  };

  const observer = new MutationObserver((records) => {
    if (lent) {
      const { control, stop } = lent;
      if (!control.isConnected || document.activeElement !== stop) lent = null;
      else if (canHoldFocus(control)) {
        lent = null;
        control.focus();
      }
    }
    const lost = held;
    if (!lost || !focusIsLost()) return;
    if (canHoldFocus(lost)) {
      // Moved within the page (a list put in a new order): the focus goes with it.
      if (lost.isConnected && removedIn(records, lost)) lost.focus();
      return;
    }
    const slot = slotOf(lost, records);
    const stop = slot && nearestStop(slot, lost);
    // Not kept for later: a control out of the page would stay in memory with its part.
    held = null;
    if (!stop) return;
    stop.focus();
    if (lost.isConnected && document.activeElement === stop) lent = { control: lost, stop };
  });
  observer.observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'hidden', 'inert'],
  });
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusout', onFocusOut);
  return () => {
    observer.disconnect();
    document.removeEventListener('focusin', onFocusIn);
    document.removeEventListener('focusout', onFocusOut);
  };
}
