import { QueryClient, type DefaultOptions } from '@tanstack/react-query';

// Every answer comes from the local back end, which also answers from its
// offline cache, so the browser's own idea of being online must not pause
// anything (networkMode 'always').
export const queryDefaults: DefaultOptions = {
  queries: {
    refetchOnWindowFocus: true,
    retry: 1,
    staleTime: 60_000,
    gcTime: 600_000,
    networkMode: 'always',
  },
  mutations: {
    networkMode: 'always',
  },
};

export function createQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: queryDefaults });
}
