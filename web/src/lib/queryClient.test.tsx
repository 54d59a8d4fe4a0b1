import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { act, renderHook, waitFor } from '@testing-library/react';
import { MutationObserver, QueryClientProvider, onlineManager, useQuery, type QueryClient } from '@tanstack/react-query';
import { createQueryClient } from './queryClient';

afterEach(() => {
  vi.useRealTimers();
  onlineManager.setOnline(true);
});

// What the focus manager does when the window is shown again, after its
// (here empty) wait for paused changes: every query decides on refetching.
const refocus = (client: QueryClient) => act(() => client.getQueryCache().onFocus());

describe('the query client of the page', () => {
  it('tries a failed fetch once more and then gives up', async () => {
    vi.useFakeTimers();
    const read = vi.fn(() => Promise.reject('Quellmoor cannot reach the server right now.'));
    const answer = createQueryClient().fetchQuery({ queryKey: ['home'], queryFn: read });
    const settled = answer.then(() => 'answered', (failure: unknown) => failure);
    await vi.runAllTimersAsync();
    expect(await settled).toBe('Quellmoor cannot reach the server right now.');
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('repeats no failed change', async () => {
    const change = vi.fn(() => Promise.reject('That needs a connection to the server.'));
    const observer = new MutationObserver(createQueryClient(), { mutationFn: change });
    await expect(observer.mutate()).rejects.toBe('That needs a connection to the server.');
    expect(change).toHaveBeenCalledTimes(1);
  });

  it('keeps an answer fresh for 60 s, then fetches it again when the window regains focus', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const client = createQueryClient();
    const read = vi.fn(async () => 'home');
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    );
    const { result } = renderHook(() => useQuery({ queryKey: ['home'], queryFn: read }), { wrapper });
    await waitFor(() => expect(result.current.isSuccess).toBe(true));

    vi.advanceTimersByTime(59_999);
    refocus(client);
    expect(read).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    refocus(client);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('keeps an entry nobody uses for 10 minutes', () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    client.setQueryData(['home'], { sections: [] });
    vi.advanceTimersByTime(599_999);
    expect(client.getQueryData(['home'])).toEqual({ sections: [] });
    vi.advanceTimersByTime(1);
    expect(client.getQueryData(['home'])).toBeUndefined();
  });

  it('asks the back end whatever the browser thinks of the network', async () => {
    onlineManager.setOnline(false);
    const read = vi.fn(async () => 'cached answer');
    await expect(createQueryClient().fetchQuery({ queryKey: ['home'], queryFn: read })).resolves.toBe('cached answer');
  });
});
