import { useEffect, useState, useSyncExternalStore } from 'react';
import { commands } from './commands';
import { keepTokenOutOfDiagnostics } from './diagnostics';

// Server images are loaded by addresses that carry the member's token. The
// cache is emptied whenever the session changes, so one member's addresses
// are never reused for another; answers of requests started before the change
// are dropped rather than stored.

const resolved = new Map<string, string | null>();
const pending = new Map<string, Promise<string | null>>();
let generation = 0;
const listeners = new Set<() => void>();

export function resolveImageUrl(path: string): Promise<string | null> {
  const known = resolved.get(path);
  if (known) return Promise.resolve(known);
  const running = pending.get(path);
  if (running) return running;
  const startedIn = generation;
  const request = commands.imageUrl(path).then(
    (url) => {
      // Whatever the page writes into its log from now on goes without this token.
      if (url) keepTokenOutOfDiagnostics(url);
      if (startedIn === generation) {
        pending.delete(path);
        // An empty answer (nobody signed in) is kept but never reused.
        resolved.set(path, url || null);
      }
      return url || null;
    },
    (err: unknown) => {
      if (startedIn === generation) pending.delete(path);
      throw err;
    },
  );
  pending.set(path, request);
  return request;
}

export function cachedImageUrl(path: string | null | undefined): string | null {
  return path ? resolved.get(path) || null : null;
}

export function clearImageCache(): void {
  generation += 1;
  resolved.clear();
  pending.clear();
  for (const notify of listeners) notify();
}

function subscribe(notify: () => void): () => void {
  listeners.add(notify);
  return () => listeners.delete(notify);
}

const currentGeneration = () => generation;

/** The loadable address of a server image path, or null while unknown. */
export function useImageUrl(path: string | null | undefined): string | null {
  const epoch = useSyncExternalStore(subscribe, currentGeneration);
  const [state, setState] = useState<{ path: string | null | undefined; epoch: number; url: string | null }>(
    () => ({ path, epoch, url: cachedImageUrl(path) }),
  );

  useEffect(() => {
    // No path, or one already known: the answer below needs no request.
    if (!path || cachedImageUrl(path)) return;
    let live = true;
    resolveImageUrl(path).then(
      (url) => live && setState({ path, epoch, url }),
      () => live && setState({ path, epoch, url: null }),
    );
    return () => {
      live = false;
    };
  }, [path, epoch]);

  // Until an answer for this path (and session) has come, show only what the
  // cache knows: nothing stale.
  return state.path === path && state.epoch === epoch ? state.url : cachedImageUrl(path);
}
