/**
 * Where the keyboard goes on when the control that held it goes away.
 *
 * The window drops the focus to the page body when the focused control is removed or
 * turns disabled (a button whose action runs, one that an answer replaces, an overlay's
 * opener that is gone when it closes), and the next Tab starts over at the sidebar.
 * Each such change names its next step: the control that replaces the one pressed, the
 * list or entry it changed, or the dialog's heading. The move is made as the DOM
 * changes, in a layout effect or right after a change a handler makes itself, never in
 * a passive effect: on a loaded machine the window can be painted and looked at
 * between a render and its passive effects, with the focus on the body.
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

/** True when an element can hold the focus now: in the page and not disabled. */
function canHoldFocus(el: Element | null | undefined): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && !el.matches(':disabled');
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
 * names. `step` is what the change is about (a pending flag, a state, a list).
 */
export function useFocusNextStep(
  step: unknown,
  next: () => HTMLElement | null | undefined,
  from?: () => Element | null | undefined,
): void {
  const previous = useRef(step);
  useLayoutEffect(() => {
    if (Object.is(previous.current, step)) return;
    previous.current = step;
    focusNextStep(next(), { from: from?.() });
  });
}

/** An element and its ancestors, nearest first: where it stood, kept for when it is gone. */
export function placeOf(el: Element): Element[] {
  const path: Element[] = [];
  for (let at: Element | null = el; at; at = at.parentElement) path.push(at);
  return path;
}

/**
 * The control nearest to a place that may be gone: the element itself when it can still
 * hold the focus, else the first control of its nearest ancestor still in the page that
 * has one (leaving out what lies inside `except`, an overlay that is closing). The page
 * as a whole is no place: a focus that was on the body has nowhere to go back to.
 */
export function nearestStableControl(place: readonly Element[], except?: Element | null): HTMLElement | null {
  const [self, ...ancestors] = place.filter((el) => el !== document.body && el !== document.documentElement);
  if (!self) return null;
  if (canHoldFocus(self) && !except?.contains(self)) return self;
  for (const ancestor of ancestors) {
    if (!ancestor.isConnected) continue;
    const control = focusablesIn(ancestor).find((el) => !except?.contains(el));
    if (control) return control;
  }
  return null;
}
