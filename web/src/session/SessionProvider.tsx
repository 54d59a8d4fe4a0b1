import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { clearImageCache } from '../lib/images';
import { forgetSessionState } from '../lib/sessionEnd';
import type { SessionView } from '../lib/types';

export interface SessionContextValue {
  session: SessionView | null;
  isRestoring: boolean;
  isAdmin: boolean;
  /** Why the member is signed out, for the sign-in card; null for an ordinary sign-out. */
  notice: string | null;
  setSession: (session: SessionView | null) => void;
  /** Rejects with the back end's failure, and the member then stays signed in. */
  signOut: () => Promise<void>;
  /** Ends a sign-in the back end has already forgotten because the server rejected it. */
  expire: () => void;
}

export const SIGN_IN_EXPIRED_TEXT = 'Your sign-in has expired. Sign in again.';

const SessionContext = createContext<SessionContextValue | null>(null);

/**
 * Restores the stored sign-in at start. Any failure ends signed out. After
 * the server has confirmed the sign-in the session is read again, because
 * the back end may have filled in or corrected the member's id meanwhile.
 * While the server cannot be reached the back end confirms the stored
 * member, so an offline start stays signed in.
 */
export async function restoreSession(): Promise<SessionView | null> {
  const stored = await commands.currentSession().catch(() => null);
  if (!stored) return null;
  try {
    await commands.verifySession();
  } catch {
    return null;
  }
  try {
    return await commands.currentSession();
  } catch {
    return stored;
  }
}

type SessionState =
  | { restoring: true }
  | { restoring: false; session: SessionView | null; notice: string | null };

export function SessionProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const [state, setState] = useState<SessionState>({ restoring: true });
  // Kept across the development double mount so the back end is asked once.
  const restore = useRef<Promise<SessionView | null> | null>(null);

  const changeSession = useCallback((session: SessionView | null, notice: string | null = null) => {
    // Image addresses carry the member's token, and drafts are the member's own:
    // never keep them for another.
    clearImageCache();
    forgetSessionState();
    setState({ restoring: false, session, notice });
  }, []);
  const setSession = useCallback((session: SessionView | null) => changeSession(session), [changeSession]);

  useEffect(() => {
    let live = true;
    restore.current ??= restoreSession();
    restore.current.then((session) => {
      if (live) changeSession(session);
    });
    return () => {
      live = false;
    };
  }, [changeSession]);

  // A sign-out the back end refused (the keyring kept the sign-in) leaves the
  // member signed in there, downloads going on as them: so it does here too.
  const signOut = useCallback(async () => {
    await commands.signOut();
    changeSession(null);
    queryClient.clear();
  }, [changeSession, queryClient]);

  // What sign-out clears on this side; the back end has cleared its own already.
  const expire = useCallback(() => {
    changeSession(null, SIGN_IN_EXPIRED_TEXT);
    queryClient.clear();
  }, [changeSession, queryClient]);

  const value = useMemo<SessionContextValue>(() => {
    const session = state.restoring ? null : state.session;
    return {
      session,
      isRestoring: state.restoring,
      isAdmin: session?.role === 'admin',
      notice: state.restoring ? null : state.notice,
      setSession,
      signOut,
      expire,
    };
  }, [state, setSession, signOut, expire]);

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionContextValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error('useSession must be used inside a SessionProvider');
  return value;
}

/** The session context, or null for parts that also stand alone (the sign-in card, connectivity). */
export function useOptionalSession(): SessionContextValue | null {
  return useContext(SessionContext);
}
