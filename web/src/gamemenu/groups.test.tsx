import { describe, expect, it } from 'vitest';
import type { ReactNode } from 'react';
import { act, fireEvent, renderHook, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient, testQueryClient } from '../test/render';
import { deferred } from '../test/deferred';
import { movedCount, useMembershipChange, type Collection } from './groups';
import { GroupsModal } from './GroupsModal';

const cosy: Collection = { id: 'col-2', name: 'Cosy', color: 'amber', gameCount: 0 };
const coop: Collection = { id: 'col-1', name: 'Co-op nights', color: 'emerald', gameCount: 2 };

describe('group membership changes', () => {
  it('show at once and are undone when the server refuses, then refresh what they touch', async () => {
    let refuse!: (text: string) => void;
    const backend = new FakeBackend({ api_post: () => new Promise((_resolve, reject) => (refuse = reject)) }).install();
    const client = testQueryClient();
    client.setQueryData(['collections'], [coop, cosy]);
    client.setQueryData(['collection-membership', 'g-1'], ['col-1']);
    client.setQueryData(['games', 'library', '', 'all', 'played', null], { items: [], total: 0 });
    const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
    const { result } = renderHook(() => useMembershipChange(), { wrapper });

    act(() => result.current.mutate({ groupId: 'col-2', gameIds: ['g-1'], add: true }));
    await waitFor(() => expect(client.getQueryData(['collection-membership', 'g-1'])).toEqual(['col-1', 'col-2']));
    expect(client.getQueryData(['collections'])).toEqual([coop, { ...cosy, gameCount: 1 }]);
    expect(backend.calls).toEqual([{ name: 'api_post', args: { path: '/collections/col-2/games', body: { gameIds: ['g-1'] } } }]);

    await act(async () => refuse('That needs a connection to the server.'));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(client.getQueryData(['collection-membership', 'g-1'])).toEqual(['col-1']);
    expect(client.getQueryData(['collections'])).toEqual([coop, cosy]);
    expect(client.getQueryState(['games', 'library', '', 'all', 'played', null])?.isInvalidated).toBe(true);
    expect(client.getQueryState(['collections'])?.isInvalidated).toBe(true);
  });

  it('never count a group below 0', () => {
    expect(movedCount([cosy, coop], 'col-2', -1)).toEqual([cosy, coop]);
    expect(movedCount([cosy, coop], 'col-1', -3)).toEqual([cosy, { ...coop, gameCount: 0 }]);
  });
});

describe('the groups modal', () => {
  function open(groups: Collection[], member: string[], extra: Record<string, unknown> = {}) {
    const backend = new FakeBackend({
      api_get: ({ path }) => (path === '/collections' ? groups : null),
      api_post: ({ path }) => {
        if (path === '/collections/membership') return { 'g-1': member };
        if (path === '/collections') return { id: 'col-9', name: 'Night owls', color: 'rose', gameCount: 0 };
        return { ok: true };
      },
      api_delete: { ok: true },
      ...extra,
    }).install();
    const view = renderWithClient(<GroupsModal game={{ id: 'g-1', title: 'Lanterns' }} onClose={() => undefined} />);
    return { backend, ...view };
  }
  const posts = (backend: FakeBackend) => backend.callsOf('api_post').map((c) => c.args).filter((a) => a!.path !== '/collections/membership');

  it('opens on its heading while the groups load, then on the first group, never on a Delete', async () => {
    const membership = deferred<Record<string, string[]>>();
    const client = testQueryClient();
    // The groups are known already (the Library's chips read them); this game's membership is not.
    client.setQueryData(['collections'], [coop, cosy]);
    new FakeBackend({
      api_get: ({ path }) => (path === '/collections' ? [coop, cosy] : null),
      api_post: () => membership.promise,
    }).install();
    const focused: string[] = [];
    const onFocus = (event: FocusEvent) => focused.push((event.target as HTMLElement).textContent || (event.target as HTMLElement).getAttribute('aria-label') || '');
    document.addEventListener('focusin', onFocus);
    try {
      renderWithClient(<GroupsModal game={{ id: 'g-1', title: 'Lanterns' }} onClose={() => undefined} />, client);
      expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Groups for Lanterns' }));
      membership.resolve({ 'g-1': ['col-2'] });
      const first = await screen.findByRole('button', { name: /^Co-op nights/, pressed: false });
      await waitFor(() => expect(first.hasAttribute('disabled')).toBe(false));
      await waitFor(() => expect(document.activeElement).toBe(first));
      expect(focused.filter((name) => name.startsWith('Delete'))).toEqual([]);
    } finally {
      document.removeEventListener('focusin', onFocus);
    }
  });

  it('opens on the first group when everything is known already, and on the colour choice without groups', async () => {
    const client = testQueryClient();
    client.setQueryData(['collections'], [coop, cosy]);
    client.setQueryData(['collection-membership', 'g-1'], []);
    new FakeBackend({ api_get: [coop, cosy], api_post: { 'g-1': [] } }).install();
    const { unmount } = renderWithClient(<GroupsModal game={{ id: 'g-1', title: 'Lanterns' }} onClose={() => undefined} />, client);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /^Co-op nights/ }));
    unmount();

    const empty = testQueryClient();
    empty.setQueryData(['collections'], []);
    empty.setQueryData(['collection-membership', 'g-1'], []);
    renderWithClient(<GroupsModal game={{ id: 'g-1', title: 'Lanterns' }} onClose={() => undefined} />, empty);
    expect(document.activeElement).toBe(screen.getByRole('radio', { name: 'moor' }));
  });

  it('explains groups to a member who has none', async () => {
    open([], []);
    expect(await screen.findByText(/You have no groups yet\. Make one below/)).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Groups for Lanterns' })).toBeTruthy();
  });

  it('toggles the game in a group and shows a refusal, with the toggle back as it was', async () => {
    const { backend } = open([coop, cosy], ['col-1'], {
      api_post: ({ path }: Record<string, unknown>) => {
        if (path === '/collections/membership') return { 'g-1': ['col-1'] };
        throw 'That group does not exist.';
      },
    });
    const toggle = await screen.findByRole('button', { name: /^Cosy/, pressed: false });
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByRole('button', { name: /^Co-op nights/, pressed: true })).toBeTruthy();
    fireEvent.click(toggle);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'That group does not exist.');
    expect(screen.getByRole('button', { name: /^Cosy/ }).getAttribute('aria-pressed')).toBe('false');
    expect(posts(backend)).toEqual([{ path: '/collections/col-2/games', body: { gameIds: ['g-1'] } }]);
  });

  it('makes a group with the trimmed name and colour, empties the field and files the game there', async () => {
    const { backend } = open([cosy], []);
    const name = await screen.findByRole('textbox', { name: 'New group name' });
    const create = screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    fireEvent.change(name, { target: { value: '   ' } });
    expect(create.disabled).toBe(true);
    fireEvent.change(name, { target: { value: '  Night owls  ' } });
    fireEvent.click(within(screen.getByRole('radiogroup', { name: 'Group colour' })).getByRole('radio', { name: 'rose' }));
    fireEvent.click(create);
    await waitFor(() =>
      expect(posts(backend)).toEqual([
        { path: '/collections', body: { name: 'Night owls', color: 'rose' } },
        { path: '/collections/col-9/games', body: { gameIds: ['g-1'] } },
      ]),
    );
    expect((name as HTMLInputElement).value).toBe('');
  });

  it('deletes a group only when the member says yes', async () => {
    const { backend } = open([coop, cosy], []);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete Cosy' }));
    expect(screen.getByText('Delete the group "Cosy"? The games are kept.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText(/Delete the group/)).toBeNull();
    expect(backend.callsOf('api_delete')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Delete Cosy' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(backend.callsOf('api_delete').map((c) => c.args)).toEqual([{ path: '/collections/col-2' }]));
  });
});
