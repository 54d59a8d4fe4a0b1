import { useLayoutEffect, useRef } from 'react';
import { useQuery } from '@tanstack/react-query';
import { publicInfoQuery, settingsQuery } from '../lib/queries';
import { applyTheme, selectTheme } from './theme';

/** Keeps the document's colours in step with the member's and the server's choice. */
export function useAppliedTheme(signedIn: boolean): void {
  const publicInfo = useQuery({ ...publicInfoQuery(), enabled: signedIn });
  const settings = useQuery({ ...settingsQuery(), enabled: signedIn });

  const tokens = selectTheme(
    signedIn ? settings.data : undefined,
    signedIn ? publicInfo.data?.theme?.tokens : undefined,
  );
  const serialised = JSON.stringify(tokens);
  const applied = useRef<string | null>(null);

  useLayoutEffect(() => {
    if (applied.current === serialised) return;
    applied.current = serialised;
    applyTheme(tokens);
    // `tokens` follows `serialised`: the text comparison decides re-application.
  }, [serialised]);
}
