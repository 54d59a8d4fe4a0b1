import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { installDiagnostics } from './lib/diagnostics';
import { createQueryClient } from './lib/queryClient';
import { signalReady } from './lib/bridge';
import { guardFocusAndSetQueryScheduler } from './lib/pageRules';
import { SessionProvider } from './session/SessionProvider';
import { ConnectivityProvider } from './session/ConnectivityProvider';
import { RealtimeProvider } from './session/RealtimeProvider';
import { AppShell } from './shell/AppShell';

/**
 * Tells the shell the page listens. Effects run inside out, so by the time
 * this outermost one runs every provider below has registered its listeners.
 */
function ReadySignal({ children }: { children: ReactNode }) {
  useEffect(() => signalReady(), []);
  return children;
}

export function Root({ client }: { client: QueryClient }) {
  return (
    <ReadySignal>
      <QueryClientProvider client={client}>
        <SessionProvider>
          <ConnectivityProvider>
            <RealtimeProvider>
              <AppShell />
            </RealtimeProvider>
          </ConnectivityProvider>
        </SessionProvider>
      </QueryClientProvider>
    </ReadySignal>
  );
}

/** Starts the page in its root element; answers the React root (which the page never unmounts). */
export function start(): ReactRoot {
  const container = document.getElementById('root');
  if (!container) throw new Error('Root container is missing from index.html');
  installDiagnostics();
  guardFocusAndSetQueryScheduler();
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <Root client={createQueryClient()} />
    </StrictMode>,
  );
  return root;
}

