import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { EVENTS, useEvent } from '../lib/events';
import { refreshAfterGameChange } from '../lib/gameChanged';
import { detectAchievementsAfterPlay } from '../achievements/detect';
import { handlePushMessage, type PushMessage } from './pushMessages';
import { useSession } from './SessionProvider';

export const REALTIME_GRACE_MS = 6_000;
export const ACHIEVEMENT_TOAST_MS = 6_000;

export interface RealtimeContextValue {
  connected: boolean;
  lastAchievement: PushMessage | null;
  dismissAchievement: () => void;
}

const RealtimeContext = createContext<RealtimeContextValue>({
  connected: false,
  lastAchievement: null,
  dismissAchievement: () => undefined,
});

export function RealtimeProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const { session } = useSession();
  const [connected, setConnected] = useState(false);
  const [lastAchievement, setLastAchievement] = useState<PushMessage | null>(null);
  const graceTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const cancelGrace = () => {
    clearTimeout(graceTimer.current);
    graceTimer.current = undefined;
  };

  useEffect(() => {
    let live = true;
    commands.realtimeConnected().then(
      (value) => {
        if (live && value === true) setConnected(true);
      },
      () => undefined,
    );
    return () => {
      live = false;
      clearTimeout(graceTimer.current);
      clearTimeout(toastTimer.current);
    };
  }, []);

  // The back end stops the channel at sign-out; the indicator must not keep
  // showing the previous member's connection.
  const hadSession = useRef(false);
  useEffect(() => {
    if (session) {
      hadSession.current = true;
    } else if (hadSession.current) {
      hadSession.current = false;
      cancelGrace();
      setConnected(false);
    }
  }, [session]);

  useEvent(EVENTS.realtimeConnected, () => {
    cancelGrace();
    setConnected(true);
  });

  useEvent(EVENTS.realtimeDisconnected, () => {
    cancelGrace();
    graceTimer.current = setTimeout(() => {
      graceTimer.current = undefined;
      setConnected(false);
    }, REALTIME_GRACE_MS);
  });

  useEvent(EVENTS.realtimeEvent, (payload) => {
    const achievement = handlePushMessage(queryClient, payload);
    if (!achievement) return;
    setLastAchievement(achievement);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setLastAchievement(null), ACHIEVEMENT_TOAST_MS);
  });

  useEvent(EVENTS.playEnded, (payload) => {
    refreshAfterGameChange(queryClient);
    const gameId = payload && typeof payload === 'object' ? (payload as { gameId?: unknown }).gameId : undefined;
    if (typeof gameId === 'string' && gameId) void detectAchievementsAfterPlay(gameId, queryClient);
  });

  const dismissAchievement = useCallback(() => {
    clearTimeout(toastTimer.current);
    setLastAchievement(null);
  }, []);

  const value = useMemo(
    () => ({ connected, lastAchievement, dismissAchievement }),
    [connected, lastAchievement, dismissAchievement],
  );
  return <RealtimeContext.Provider value={value}>{children}</RealtimeContext.Provider>;
}

export function useRealtime(): RealtimeContextValue {
  return useContext(RealtimeContext);
}
