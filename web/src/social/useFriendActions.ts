// Asking, accepting, declining and removing, with the one error line their view shows.
import { useState } from 'react';
import { useMutation, useQueryClient, type QueryKey } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { errorText } from '../lib/format';
import { socialKeys } from './queries';

const friendPath = (userId: string) => `/friends/${encodeURIComponent(userId)}`;

/** `refresh` names the keys each change refreshes; `onAsked` runs after a request went out. */
export function useFriendActions(refresh: QueryKey[] = [socialKeys.friends], onAsked?: () => void) {
  const client = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const settle = {
    onSuccess: () => Promise.all(refresh.map((queryKey) => client.invalidateQueries({ queryKey }))),
    onError: (failure: unknown) => setError(errorText(failure)),
  };
  const ask = useMutation({
    mutationFn: (userId: string) => commands.post('/friends/requests', { userId }),
    ...settle,
    onSuccess: () => {
      setError(null);
      onAsked?.();
      return settle.onSuccess();
    },
  });
  const accept = useMutation({ mutationFn: (userId: string) => commands.post(`${friendPath(userId)}/accept`), ...settle });
  const remove = useMutation({ mutationFn: (userId: string) => commands.del(friendPath(userId)), ...settle });
  const start = (run: (userId: string) => void) => (userId: string) => {
    setError(null);
    run(userId);
  };
  return {
    error,
    ask: start(ask.mutate),
    asking: ask.isPending,
    accept: start(accept.mutate),
    remove: start(remove.mutate),
    /** Resolves once the removal is done, failed or not; for a confirmation that stays busy until then. */
    removeNow: (userId: string) => {
      setError(null);
      return remove.mutateAsync(userId).then(
        () => undefined,
        () => undefined,
      );
    },
    removing: remove.isPending,
  };
}
