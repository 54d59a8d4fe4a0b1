import { useEffect, useRef } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { EVENTS, useEvent } from '../lib/events';
import { keys } from '../lib/keys';
import { settingsQuery } from '../lib/queries';
import { useSession } from '../session/SessionProvider';
import { SaveAutomation } from './automation';

function gameIdOf(payload: unknown): string | null {
  const gameId = payload && typeof payload === 'object' ? (payload as { gameId?: unknown }).gameId : undefined;
  return typeof gameId === 'string' && gameId ? gameId : null;
}

/**
 * Runs the cloud-save upload triggers while a member is signed in. Used once,
 * by the application shell.
 */
export function useSaveAutomation(): void {
  const client = useQueryClient();
  const { session } = useSession();
  // A member is told apart by id; a server that gave none leaves the name.
  const userId = session?.userId;
  const username = session?.username;
  const member = username === undefined ? null : `${userId}\u0000${username}`;
  const settings = useQuery({ ...settingsQuery(), enabled: member !== null }).data ?? null;
  const automation = useRef<SaveAutomation | null>(null);

  useEffect(() => {
    if (userId === undefined || username === undefined) return;
    const current = new SaveAutomation({ userId, username }, (gameId) => {
      void client.invalidateQueries({ queryKey: keys.saves(gameId) });
    });
    automation.current = current;
    return () => {
      current.stop();
      if (automation.current === current) automation.current = null;
    };
  }, [client, userId, username]);

  useEffect(() => {
    automation.current?.applySettings(settings);
  }, [member, settings]);

  useEvent(EVENTS.playEnded, (payload) => {
    const gameId = gameIdOf(payload);
    if (gameId) automation.current?.gameEnded(gameId);
  });
}
