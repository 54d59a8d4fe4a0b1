import { useLayoutEffect, useMemo, useRef } from 'react';
import { useQuery } from '@tanstack/react-query';
import { publicInfoQuery, settingsQuery } from '../lib/queries';
import { applyTheme, selectTheme } from './theme';

/** Keeps the document's colours in step with the member's and the server's choice. */
export function useAppliedTheme(signedIn: boolean): void {
  const publicInfo = useQuery({ ...publicInfoQuery(), enabled: signedIn });
  const settings = useQuery({ ...settingsQuery(), enabled: signedIn });

  const chosen = signedIn ? settings.data : undefined;
  const serverTokens = signedIn ? publicInfo.data?.theme?.tokens : undefined;
  const tokens = useMemo(() => selectTheme(chosen, serverTokens), [chosen, serverTokens]);
  // A refetch hands new objects with the same colours: only a different
  // token set (compared as text) is applied again.
  const applied = useRef<string | null>(null);

  useLayoutEffect(() => {
    const serialised = JSON.stringify(tokens);
    if (applied.current === serialised) return;
    applied.current = serialised;
    applyTheme(tokens);
  }, [tokens]);
}
