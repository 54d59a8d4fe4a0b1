import { useEffect } from 'react';

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

/**
 * Whether the browser's own menu may open for a right-click here: only where
 * text is edited, so cut, copy and paste stay at hand. The program's own
 * menus open from their components and are not decided here.
 */
export function allowsContextMenu(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!element) return false;
  if (element.closest('textarea')) return true;
  const input = element.closest('input');
  if (input) return TEXT_INPUT_TYPES.has((input.getAttribute('type') ?? '').toLowerCase());
  const editable = element.closest('[contenteditable]');
  return editable !== null && ['', 'true', 'plaintext-only'].includes(editable.getAttribute('contenteditable')!.toLowerCase());
}

/** Refuses the browser's menu everywhere else in the window. */
export function useContextMenuPolicy(): void {
  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      if (!allowsContextMenu(event.target)) event.preventDefault();
    };
    document.addEventListener('contextmenu', onContextMenu);
    return () => document.removeEventListener('contextmenu', onContextMenu);
  }, []);
}
