import { describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { QueryClientProvider } from '@tanstack/react-query';
import { useAddToLibrary, useRemoveFromLibrary } from './library';
import { FakeBackend } from '../test/fakeBackend';
import { testQueryClient } from '../test/render';

function setup(answer: () => unknown) {
  const backend = new FakeBackend({ api_post: answer, api_delete: answer }).install();
  const client = testQueryClient();
  client.setQueryData(['games', 'store', 'all'], { items: [{ id: 'g1', inLibrary: false }, { id: 'g2', inLibrary: false }] });
  client.setQueryData(['games', 'library', 'grid'], { items: [{ id: 'g1', inLibrary: false }] });
  client.setQueryData(['games', 'g1'], { id: 'g1', title: 'Doom', inLibrary: false });
  client.setQueryData(['games', 'g2'], { id: 'g2', inLibrary: false });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  return { backend, client, wrapper };
}

describe('library operations', () => {
  it('flips inLibrary at once everywhere the game is cached, and refreshes the library and home', async () => {
    let release!: () => void;
    const { backend, client, wrapper } = setup(() => new Promise<void>((r) => (release = r)));
    const { result } = renderHook(() => useAddToLibrary(), { wrapper });
    act(() => result.current.mutate('g1'));
    await waitFor(() => expect(client.getQueryData(['games', 'g1'])).toMatchObject({ inLibrary: true }));
    expect(client.getQueryData(['games', 'store', 'all'])).toEqual({ items: [{ id: 'g1', inLibrary: true }, { id: 'g2', inLibrary: false }] });
    expect(client.getQueryData(['games', 'library', 'grid'])).toEqual({ items: [{ id: 'g1', inLibrary: true }] });
    expect(client.getQueryData(['games', 'g2'])).toEqual({ id: 'g2', inLibrary: false });
    expect(backend.calls).toEqual([{ name: 'api_post', args: { path: '/games/g1/library' } }]);

    await act(async () => release());
    await waitFor(() => expect(result.current.isSuccess).toBe(true));
    expect(client.getQueryState(['games', 'library', 'grid'])?.isInvalidated).toBe(true);
    expect(client.getQueryState(['games', 'store', 'all'])?.isInvalidated).toBe(false);
  });

  it('puts the previous state back when the request fails', async () => {
    const { backend, client, wrapper } = setup(() => {
      throw 'That needs a connection to the server.';
    });
    client.setQueryData(['games', 'g1'], { id: 'g1', inLibrary: true });
    const { result } = renderHook(() => useRemoveFromLibrary(), { wrapper });
    act(() => result.current.mutate('g1'));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.error).toBe('That needs a connection to the server.');
    expect(client.getQueryData(['games', 'g1'])).toEqual({ id: 'g1', inLibrary: true });
    expect(backend.calls).toEqual([{ name: 'api_delete', args: { path: '/games/g1/library' } }]);
  });
});
