// The program's own right-click menu (the web view's is off): opened at the pointer,
// kept inside the window, driven by mouse or keys, closed by Escape, a press outside,
// a resize or any scroll. The game menu and the message menu are made of it.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import clsx from 'clsx';
import { focusNextStep } from '../lib/focus';
import './menu.css';

export interface MenuEntry {
  kind: 'entry';
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  /** Shown as the tooltip of a disabled entry. */
  reason?: string;
  danger?: boolean;
  run: () => void;
}

export type MenuItem = MenuEntry | { kind: 'separator' };

export const SEPARATOR: MenuItem = { kind: 'separator' };

/** A separator is drawn only between entries: never first, never last, never twice in a row. */
export function drawnItems(items: readonly MenuItem[]): MenuItem[] {
  return items.filter((item, i) => {
    if (item.kind !== 'separator') return true;
    return i > 0 && i < items.length - 1 && items[i - 1]!.kind !== 'separator';
  });
}

export const MENU_MARGIN = 8;

/** Moves a menu of the given size so that a margin stays free inside the window on every side. */
export function placeMenu(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number) {
  const clamp = (value: number, size: number, room: number) =>
    Math.max(MENU_MARGIN, Math.min(value, room - size - MENU_MARGIN));
  return { left: clamp(x, width, windowWidth), top: clamp(y, height, windowHeight) };
}

export interface ContextMenuProps {
  /** Window coordinates of the pointer. */
  x: number;
  y: number;
  items: readonly MenuItem[];
  header?: ReactNode;
  /** Where the focus goes when the menu closes while it holds the focus. */
  returnFocus?: HTMLElement | null;
  onClose: () => void;
  label?: string;
}

function entriesIn(menu: HTMLElement): HTMLButtonElement[] {
  return [...menu.querySelectorAll<HTMLButtonElement>('.context-menu-item:not([aria-disabled="true"])')];
}

/** The header's own choices (a message menu's reactions): one row, walked with Left and Right. */
function headerChoicesIn(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>('.context-menu-header [role^="menuitem"]:not([aria-disabled="true"])')];
}

/**
 * Where a key moves the focus inside the menu, or null when the key is not the menu's.
 * Up and Down go from row to row (the header's choices are one row, above the entries),
 * around the ends; Left and Right along the header's row; Home and End to the first and
 * last row; Tab and Shift+Tab between the header's row and the entries.
 */
function nextFocus(menu: HTMLElement, key: string): HTMLElement | null {
  const choices = headerChoicesIn(menu);
  const rows = [choices, ...entriesIn(menu).map((entry) => [entry])].filter((row) => row.length > 0);
  if (rows.length === 0) return null;
  const active = document.activeElement as HTMLElement | null;
  const row = rows.findIndex((r) => r.includes(active!));
  const inChoices = choices.length > 0 && row === 0;
  const rowStart = (r: number) => rows[(r + rows.length) % rows.length]![0]!;
  switch (key) {
    case 'ArrowDown':
      return rowStart(row < 0 ? 0 : row + 1);
    case 'ArrowUp':
      return rowStart(row < 0 ? -1 : row - 1);
    case 'Home':
      return rowStart(0);
    case 'End':
      return rowStart(-1);
    case 'ArrowRight':
    case 'ArrowLeft': {
      if (!inChoices) return null;
      const at = choices.indexOf(active!);
      const step = key === 'ArrowRight' ? 1 : -1;
      return choices[(at + step + choices.length) % choices.length]!;
    }
    case 'Tab':
      if (choices.length === 0 || rows.length < 2) return null;
      // Two groups only: either way, Tab goes to the other one.
      return inChoices ? rowStart(1) : choices[0]!;
    default:
      return null;
  }
}

export function ContextMenu({ x, y, items, header, returnFocus, onClose, label = 'Actions' }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  // Drawn at the pointer first, then measured and moved inside the window.
  useLayoutEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const box = menu.getBoundingClientRect();
    const place = placeMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight);
    menu.style.left = `${place.left}px`;
    menu.style.top = `${place.top}px`;
  }, [x, y, items]);

  // Focus in and back out as the menu is drawn and taken away, not in a passive effect.
  useLayoutEffect(() => {
    const menu = ref.current;
    if (!menu) return undefined;
    (entriesIn(menu)[0] ?? menu).focus({ preventScroll: true });
    const dismiss = () => close.current();
    const onPointer = (event: Event) => {
      if (!menu.contains(event.target as Node)) dismiss();
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        dismiss();
      }
    };
    document.addEventListener('mousedown', onPointer, true);
    document.addEventListener('keydown', onKey);
    window.addEventListener('resize', dismiss);
    // Capture: a scroll anywhere (the tab's scroll area included) closes the menu.
    window.addEventListener('scroll', dismiss, true);
    return () => {
      document.removeEventListener('mousedown', onPointer, true);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', dismiss);
      window.removeEventListener('scroll', dismiss, true);
      // Only when the focus is still ours to give: inside the menu or fallen.
      focusNextStep(returnFocus, { from: menu, preventScroll: true });
    };
  }, [returnFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const menu = ref.current;
    if (!menu) return;
    const key = event.key === 'Tab' || event.code === 'Tab' ? 'Tab' : event.key;
    const target = nextFocus(menu, key);
    if (target) {
      event.preventDefault();
      target.focus();
    } else if (key === 'Tab') {
      // A menu of entries alone: Tab leaves it, as it leaves any menu.
      event.preventDefault();
      onClose();
    }
  };

  const choose = (entry: MenuEntry) => {
    if (entry.disabled) return;
    // The keyboard goes back before the entry runs: a question the entry opens then
    // gives it back to the game's control, not to what stood beside the menu.
    focusNextStep(returnFocus, { from: ref.current, preventScroll: true });
    onClose();
    entry.run();
  };

  return createPortal(
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      style={{ left: x, top: y }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      {header ? <div className="context-menu-header">{header}</div> : null}
      {drawnItems(items).map((item, i) =>
        item.kind === 'separator' ? (
          <div key={`separator-${i}`} className="context-menu-separator" role="separator" />
        ) : (
          <button
            key={`${i}-${item.label}`}
            type="button"
            role="menuitem"
            className={clsx('context-menu-item', item.danger && 'danger')}
            aria-disabled={item.disabled ? 'true' : undefined}
            title={item.disabled ? item.reason : undefined}
            tabIndex={-1}
            onClick={() => choose(item)}
          >
            <span className="context-menu-icon" aria-hidden="true">
              {item.icon ?? null}
            </span>
            <span className="context-menu-label">{item.label}</span>
          </button>
        ),
      )}
    </div>,
    // In the window's main area, whose content it acts on (fixed in the window all the same):
    // so it is part of that landmark for screen readers.
    document.querySelector('main') ?? document.body,
  );
}
