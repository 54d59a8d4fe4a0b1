// The only module that touches the object the desktop shell injects. Everything
// else in the page reaches the shell through `invoke` and `listen` below, which
// also makes this the one place that tests replace.

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  ready(): void;
}

declare global {
  interface Window {
    __QUELLMOOR__?: ShellBridge;
  }
}

export const OUTSIDE_SHELL_TEXT = 'Quellmoor must run inside its desktop window';

function shell(): ShellBridge {
  const bridge = typeof window === 'undefined' ? undefined : window.__QUELLMOOR__;
  if (!bridge) throw new Error(OUTSIDE_SHELL_TEXT);
  return bridge;
}

/**
 * Calls a back-end or shell command. A failure is handed on exactly as the
 * shell gives it (an Error carrying the back end's text); callers word it
 * with `errorText`.
 */
export function invoke(name: string, args?: object): Promise<unknown> {
  let bridge: ShellBridge;
  try {
    bridge = shell();
  } catch (err) {
    return Promise.reject(err);
  }
  return args === undefined ? bridge.invoke(name) : bridge.invoke(name, args);
}

/** Subscribes to a shell event; answers the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): Unlisten {
  return shell().listen(event, handler);
}

let readySent = false;

/**
 * Tells the shell once per page that the first listeners are in place, so it
 * starts delivering the events it held back. Outside the shell there is
 * nobody to tell.
 */
export function signalReady(): void {
  if (readySent) return;
  const bridge = typeof window === 'undefined' ? undefined : window.__QUELLMOOR__;
  if (!bridge) return;
  readySent = true;
  bridge.ready();
}

/** Test hook: a fresh page has not signalled yet. */
export function resetReadyForTests(): void {
  readySent = false;
}
