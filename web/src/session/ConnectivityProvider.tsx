import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { commands } from '../lib/commands';
import { EVENTS, useEvent } from '../lib/events';
import { useOptionalSession } from './SessionProvider';

export interface ConnectivityContextValue {
  online: boolean;
  lastSeenAt: Date | null;
  checking: boolean;
  recheck: () => Promise<boolean>;
}

const ConnectivityContext = createContext<ConnectivityContextValue | null>(null);

export function ConnectivityProvider({ children }: { children: ReactNode }) {
  const [online, setOnline] = useState(true);
  const [lastSeenAt, setLastSeenAt] = useState<Date | null>(null);
  const [checking, setChecking] = useState(false);
  const live = useRef(true);
  const sessionContext = useOptionalSession();
  const expire = sessionContext?.expire;
  const signedIn = sessionContext?.session != null;

  useEffect(() => {
    live.current = true;
    commands.connectivity().then(
      (state) => {
        if (!live.current) return;
        setOnline(state.online);
        setLastSeenAt(typeof state.cachedAtMs === 'number' ? new Date(state.cachedAtMs) : null);
      },
      () => undefined,
    );
    return () => {
      live.current = false;
    };
  }, []);

  useEvent(EVENTS.netOnline, () => {
    setOnline(true);
    setLastSeenAt(new Date());
  });
  useEvent(EVENTS.netOffline, () => setOnline(false));

  const recheck = useCallback(async () => {
    setChecking(true);
    let value = false;
    let expired = false;
    try {
      value = (await commands.recheckConnection()) === true;
    } catch {
      // When the server answers but no longer knows the sign-in, the back end forgets it
      // and fails the check: the server is reachable, and the member must sign in again.
      expired = signedIn && (await commands.currentSession().catch(() => undefined)) === null;
      value = expired;
    }
    if (live.current) {
      setOnline(value);
      if (value) setLastSeenAt(new Date());
      setChecking(false);
      if (expired) expire?.();
    }
    return value;
  }, [expire, signedIn]);

  const value = useMemo(() => ({ online, lastSeenAt, checking, recheck }), [online, lastSeenAt, checking, recheck]);
  return <ConnectivityContext.Provider value={value}>{children}</ConnectivityContext.Provider>;
}

export function useConnectivity(): ConnectivityContextValue {
  const value = useContext(ConnectivityContext);
  if (!value) throw new Error('useConnectivity must be used inside a ConnectivityProvider');
  return value;
}
