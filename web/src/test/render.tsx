import type { ReactElement, ReactNode } from 'react';
import { render } from '@testing-library/react';
import { QueryClient, QueryClientProvider, hashKey, type QueryKey } from '@tanstack/react-query';
import { SessionProvider } from '../session/SessionProvider';
import { ConnectivityProvider } from '../session/ConnectivityProvider';
import { RealtimeProvider } from '../session/RealtimeProvider';

export function testQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false, networkMode: 'always' } } });
}

/** Settles when the cached entry under the key is next marked stale. */
export function untilInvalidated(client: QueryClient, queryKey: QueryKey): Promise<void> {
  const hash = hashKey(queryKey);
  return new Promise((resolve) => {
    const stop = client.getQueryCache().subscribe((event) => {
      if (event.query.queryHash === hash && event.query.state.isInvalidated) {
        stop();
        resolve();
      }
    });
  });
}

/** Renders inside a query client; `rerender` keeps the same client. */
export function renderWithClient(ui: ReactElement, client = testQueryClient()) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { client, ...render(ui, { wrapper }) };
}

export function Providers({ children }: { children: ReactNode }) {
  return (
    <SessionProvider>
      <ConnectivityProvider>
        <RealtimeProvider>{children}</RealtimeProvider>
      </ConnectivityProvider>
    </SessionProvider>
  );
}

export function renderWithProviders(ui: ReactElement, client = testQueryClient()) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <Providers>{children}</Providers>
    </QueryClientProvider>
  );
  return { client, ...render(ui, { wrapper }) };
}
