import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Notifications } from './Notifications';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import type { NotificationList } from '../lib/queries';
import { deferred } from '../test/deferred';
import { dropFocusFromDisabled } from '../test/focus';

const hourAgo = new Date(Date.now() - 3_600_000).toISOString();

const list: NotificationList = {
  unreadCount: 2,
  items: [
    { id: 'n-1', kind: 'friend-request', title: 'Marek wants to be friends', body: null, icon: null, readAt: null, createdAt: hourAgo },
    { id: 'n-2', kind: 'announcement', title: 'Deepwater is in', body: 'The full release.', icon: '🌊', readAt: null, createdAt: hourAgo },
    { id: 'n/3', kind: 'request', title: 'Your request is coming', readAt: hourAgo, createdAt: hourAgo },
  ],
};

function start(answer: unknown = list, extra = {}) {
  const backend = signedInBackend({ api_post: { ok: true }, api_delete: { ok: true }, ...extra }, {
    '/notifications?limit=15': answer,
  });
  const view = renderWithClient(<Notifications tab="home" />);
  return { backend, ...view };
}

const bell = (name: string | RegExp = /^Notifications/) => screen.findByRole('button', { name });
const readAllCalls = (backend: ReturnType<typeof signedInBackend>) =>
  backend.callsOf('api_post').filter((c) => c.args!.path === '/notifications/read-all');

describe('notifications', () => {
  it('names the unread count on the bell; opening marks all read and the badge follows at once', async () => {
    const { backend, client } = start();
    const button = await bell('Notifications (2 unread)');
    expect(button.querySelector('.dot-badge')?.getAttribute('data-badge')).toBe('2');

    fireEvent.click(button);
    expect(readAllCalls(backend).map((c) => c.args)).toEqual([{ path: '/notifications/read-all' }]);
    expect(button.getAttribute('aria-label')).toBe('Notifications');
    expect(button.querySelector('.dot-badge')).toBeNull();
    // The rows still show which ones were new while the menu is open.
    const rows = screen.getByRole('region', { name: 'Notifications' }).querySelectorAll('.notif');
    expect([...rows].map((row) => row.classList.contains('unread'))).toEqual([true, true, false]);
    // Not by their colour alone: they say so.
    expect([...rows].map((row) => within(row as HTMLElement).queryByText('New') !== null)).toEqual([true, true, false]);

    // Nothing is left unread, so opening again sends nothing...
    fireEvent.click(button);
    fireEvent.click(button);
    expect(readAllCalls(backend)).toHaveLength(1);
    // ...until the poll brings a new one.
    backend.set({ api_get: () => ({ ...list, unreadCount: 1 }) });
    await client.refetchQueries({ queryKey: ['notifications'] });
    await waitFor(() => expect(button.getAttribute('aria-label')).toBe('Notifications (1 unread)'));
    fireEvent.click(button);
    fireEvent.click(button);
    expect(readAllCalls(backend)).toHaveLength(2);
  });

  it('keeps the badge cleared when a fetch under way answers the old count', async () => {
    let answerLate: ((value: NotificationList) => void) | undefined;
    const { backend, client } = start();
    const button = await bell('Notifications (2 unread)');
    backend.set({ api_get: () => new Promise<NotificationList>((resolve) => { answerLate = resolve; }) });
    void client.refetchQueries({ queryKey: ['notifications'] });
    await waitFor(() => expect(answerLate).toBeDefined());

    fireEvent.click(button);
    answerLate!(list);
    await waitFor(() => expect(client.getQueryState(['notifications'])?.fetchStatus).toBe('idle'));
    expect(button.getAttribute('aria-label')).toBe('Notifications');
    expect(button.querySelector('.dot-badge')).toBeNull();
  });

  it('sends nothing when nothing is unread and says so when the list is empty', async () => {
    const { backend, client } = start({});
    const button = await bell('Notifications');
    await waitFor(() => expect(client.getQueryState(['notifications'])?.status).toBe('success'));
    expect(button.querySelector('.dot-badge')).toBeNull();
    fireEvent.click(button);
    expect(screen.getByText('Nothing new.')).toBeTruthy();
    expect(readAllCalls(backend)).toHaveLength(0);
  });

  it('shows each item with its icon, texts and time, unread ones marked', async () => {
    start();
    fireEvent.click(await bell('Notifications (2 unread)'));
    const menu = screen.getByRole('region', { name: 'Notifications' });
    const rows = menu.querySelectorAll('.notif');
    expect([...rows].map((row) => row.classList.contains('unread'))).toEqual([true, true, false]);
    expect(rows[0]!.querySelector('.notif-icon svg')!.getAttribute('class')).toContain('lucide-user-plus');
    expect(rows[1]!.querySelector('.notif-icon')!.textContent).toBe('🌊');
    expect(rows[2]!.querySelector('.notif-icon svg')!.getAttribute('class')).toContain('lucide-bell');
    expect(within(rows[1] as HTMLElement).getByText('The full release.')).toBeTruthy();
    expect(within(rows[0] as HTMLElement).getByText('1 hour ago')).toBeTruthy();
    expect(rows[0]!.querySelectorAll('.muted.small')).toHaveLength(1);
  });

  it('dismisses on the server and then reads the list again; a failed dismissal keeps the item', async () => {
    const { backend, client } = start();
    fireEvent.click(await bell('Notifications (2 unread)'));
    const fetches = () => backend.callsOf('api_get').length;
    const before = fetches();

    fireEvent.click(screen.getByRole('button', { name: 'Dismiss Your request is coming' }));
    await waitFor(() => expect(fetches()).toBe(before + 1));
    expect(backend.callsOf('api_delete').map((c) => c.args)).toEqual([{ path: '/notifications/n%2F3' }]);

    backend.fail('api_delete', 'That notification is gone.');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss Deepwater is in' }));
    await waitFor(() => expect(client.getMutationCache().getAll().at(-1)?.state.status).toBe('error'));
    expect(backend.callsOf('api_delete')).toHaveLength(2);
    expect(fetches()).toBe(before + 1);
    expect(screen.getByText('Deepwater is in')).toBeTruthy();
  });

  it('keeps the keyboard in the menu as Dismiss runs and its row goes: the next row, the one before, then the bell', async () => {
    // As the window does: the focus falls off a control that turns disabled.
    const stopDropping = dropFocusFromDisabled();
    try {
      let items = list.items;
      let answer = deferred();
      const backend = signedInBackend({ api_post: { ok: true }, api_delete: () => answer.promise }, {});
      backend.set({ api_get: () => ({ unreadCount: 0, items }) });
      renderWithClient(<Notifications tab="home" />);
      fireEvent.click(await bell());
      const dismiss = (title: string) => screen.getByRole('button', { name: `Dismiss ${title}` });
      const press = async (title: string) => {
        const button = dismiss(title);
        button.focus();
        fireEvent.click(button);
        await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(true));
      };
      const answered = async (id: string) => {
        items = items.filter((item) => item.id !== id);
        answer.resolve({});
        answer = deferred();
        await waitFor(() => expect(document.querySelectorAll('.notif')).toHaveLength(items.length));
      };

      await press('Marek wants to be friends');
      await waitFor(() => expect(document.activeElement).toBe(dismiss('Deepwater is in')));
      await answered('n-1');
      expect(document.activeElement).toBe(dismiss('Deepwater is in'));

      await press('Your request is coming');
      await answered('n/3');
      await waitFor(() => expect(document.activeElement).toBe(dismiss('Deepwater is in')));

      await press('Deepwater is in');
      await answered('n-2');
      expect(screen.getByText('Nothing new.')).toBeTruthy();
      await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Notifications' })));
    } finally {
      stopDropping();
    }
  });

  it('closes on Escape, on a press outside, and when the tab changes', async () => {
    const { rerender } = start();
    const button = await bell('Notifications (2 unread)');
    const menu = () => screen.queryByRole('region', { name: 'Notifications' });

    fireEvent.click(button);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(menu()).toBeNull();

    fireEvent.click(button);
    fireEvent.pointerDown(menu()!);
    expect(menu()).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(menu()).toBeNull();

    fireEvent.click(button);
    rerender(<Notifications tab="store" />);
    expect(menu()).toBeNull();
  });
});
