import { QueryClient, notifyManager, type DefaultOptions } from '@tanstack/react-query';

// Every answer comes from the local back end, which also answers from its
// offline cache, so the browser's own idea of being online must not pause
// anything (networkMode 'always').
export const queryDefaults: DefaultOptions = {
  queries: {
    refetchOnWindowFocus: true,
    retry: 1,
    staleTime: 60_000,
    gcTime: 600_000,
    networkMode: 'always',
  },
  mutations: {
    networkMode: 'always',
  },
};

export function createQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: queryDefaults });
}

/**
 * Draws a change of a query or an action in the task that made it. The library tells
 * its observers in a timer of its own by default, and the back end's answer, a message
 * of the shell's, can come first: the page then never drew the action pending, and what
 * hangs on that state (a button that waits, where the keyboard goes meanwhile) never
 * happened. Told in a microtask, a press is drawn before any answer to it.
 */
export function drawChangesAtOnce(): void {
  notifyManager.setScheduler(queueMicrotask);
}
