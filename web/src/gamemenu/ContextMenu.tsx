// The program's own right-click menu (the web view's is off): opened at the pointer,
// kept inside the window, driven by mouse or keys, closed by Escape, a press outside,
// a resize or any scroll. The game menu and the message menu are made of it.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import clsx from 'clsx';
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

  useEffect(() => {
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
      const active = document.activeElement;
      const ours = !active || active === document.body || menu.contains(active);
      if (ours && returnFocus?.isConnected) returnFocus.focus({ preventScroll: true });
    };
  }, [returnFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const menu = ref.current;
    if (!menu) return;
    const entries = entriesIn(menu);
    if (entries.length === 0) return;
    const at = entries.indexOf(document.activeElement as HTMLButtonElement);
    let next: number | null = null;
    if (event.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % entries.length;
    else if (event.key === 'ArrowUp') next = at < 0 ? entries.length - 1 : (at - 1 + entries.length) % entries.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = entries.length - 1;
    else if (event.key === 'Tab') {
      event.preventDefault();
      onClose();
      return;
    }
    if (next === null) return;
    event.preventDefault();
    entries[next]!.focus();
  };

  const choose = (entry: MenuEntry) => {
    if (entry.disabled) return;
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
    document.body,
  );
}
