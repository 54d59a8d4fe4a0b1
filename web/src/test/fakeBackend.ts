import { vi } from 'vitest';
import type { ShellBridge } from '../lib/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;
type Answer = string | number | boolean | null | undefined | readonly unknown[] | { [member: string]: unknown };
export type Handlers = Record<string, Handler | Answer>;

export interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}

/**
 * A back end behind the bridge: one handler per command name, a record of
 * every call, failures as the plain strings the back end answers, and events
 * the test sends. A command without a handler fails as the shell would.
 */
export class FakeBackend {
  readonly calls: Call[] = [];
  readonly handlers = new Map<string, Handler>();
  readonly ready = vi.fn();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(handlers: Handlers = {}) {
    this.set(handlers);
  }

  /** Sets handlers; a value that is not a function is answered as it is. */
  set(handlers: Handlers): this {
    for (const [name, handler] of Object.entries(handlers)) {
      this.handlers.set(name, typeof handler === 'function' ? (handler as Handler) : () => handler);
    }
    return this;
  }

  /** Makes a command fail with the back end's text. */
  fail(name: string, text: string): this {
    this.handlers.set(name, () => {
      throw text;
    });
    return this;
  }

  install(): this {
    const bridge: ShellBridge = {
      invoke: async (name, args) => {
        this.calls.push({ name, args: args as Record<string, unknown> | undefined });
        const handler = this.handlers.get(name);
        if (!handler) throw `Command ${name} not found`;
        return handler((args ?? {}) as Record<string, unknown>);
      },
      listen: (event, handler) => {
        const set = this.listeners.get(event) ?? new Set();
        set.add(handler);
        this.listeners.set(event, set);
        return () => set.delete(handler);
      },
      ready: this.ready,
    };
    window.__QUELLMOOR__ = bridge;
    return this;
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(name: string): Call[] {
    return this.calls.filter((call) => call.name === name);
  }
}

/** Default answers of a signed-out machine that can reach the server. */
export function signedOutBackend(extra: Handlers = {}): FakeBackend {
  return new FakeBackend({
    current_session: null,
    connectivity: { cachedAtMs: null, online: true },
    realtime_connected: false,
    'plugin:window|is_maximized': false,
    ...extra,
  }).install();
}

export const ANN_SESSION = { userId: 'u1', username: 'ann', role: 'user' } as const;

/**
 * A signed-in machine with nothing installed, downloading or running, and a
 * server with nothing to tell; `api_get` answers by path from `paths`.
 */
export function signedInBackend(extra: Handlers = {}, paths: Record<string, unknown> = {}): FakeBackend {
  return signedOutBackend({
    current_session: ANN_SESSION,
    verify_session: { id: ANN_SESSION.userId, username: ANN_SESSION.username, role: ANN_SESSION.role },
    get_settings: { themePreset: null, themeAccent: null },
    list_installed: [],
    list_downloads: [],
    running_game: null,
    api_get: ({ path }) => (Object.hasOwn(paths, path as string) ? paths[path as string] : {}),
    ...extra,
  });
}
