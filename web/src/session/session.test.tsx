import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { AppShell } from '../shell/AppShell';
import { restoreSession } from './SessionProvider';
import { FakeBackend, signedOutBackend } from '../test/fakeBackend';
import { renderWithProviders } from '../test/render';
import { resolveImageUrl } from '../lib/images';

const ann = { userId: 'u1', username: 'ann', role: 'user' };
const annUser = { id: 'u1', username: 'ann', role: 'user' };

function signedInBackend(extra: Record<string, unknown> = {}) {
  return signedOutBackend({
    current_session: ann,
    verify_session: annUser,
    get_settings: { themePreset: null, themeAccent: null },
    api_get: {},
    ...extra,
  });
}

const signInCard = () => screen.findByRole('button', { name: 'Sign in' });
const signedInFrame = () => screen.findByRole('navigation', { name: 'Quellmoor' });

describe('restoring the session at start', () => {
  it('answers none without a stored sign-in and does not ask the server', async () => {
    const backend = signedOutBackend();
    await expect(restoreSession()).resolves.toBeNull();
    expect(backend.callsOf('verify_session')).toHaveLength(0);
  });

  it('reads the session again after the server confirmed it', async () => {
    const answers = [{ ...ann, userId: '' }, ann];
    signedOutBackend({ current_session: () => answers.shift(), verify_session: annUser });
    await expect(restoreSession()).resolves.toEqual(ann);
  });

  it('stays signed in when starting offline, and shows the offline banner', async () => {
    // The back end answers the stored member while the server is away.
    signedInBackend({ connectivity: { cachedAtMs: Date.now() - 3 * 3600_000, online: false } });
    renderWithProviders(<AppShell />);
    expect(await signedInFrame()).toBeTruthy();
    expect(screen.getByText('Offline')).toBeTruthy();
    expect(screen.getByText(/last synced 3 hours ago\./)).toBeTruthy();
  });

  it('shows the sign-in card, with no error, when the server refuses the stored sign-in', async () => {
    signedInBackend().fail('verify_session', 'Incorrect username or password');
    renderWithProviders(<AppShell />);
    await signInCard();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the sign-in card when the session cannot be read', async () => {
    signedOutBackend().fail('current_session', 'Command current_session not found');
    renderWithProviders(<AppShell />);
    await signInCard();
  });

  it('shows only the title bar and "Signing in…" while restoring', () => {
    signedOutBackend({ current_session: () => new Promise(() => undefined) });
    renderWithProviders(<AppShell />);
    expect(screen.getByRole('status').textContent).toBe('Signing in…');
    expect(screen.getByRole('button', { name: 'Minimize' })).toBeTruthy();
  });
});

describe('signing in and out', () => {
  function fillIn(username: string, password: string) {
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: username } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
  }

  it('signs in with the texts as typed and takes the session the back end reads', async () => {
    const sessions: unknown[] = [null, ann];
    const backend = signedOutBackend({ current_session: () => sessions.shift(), sign_in: annUser, api_get: {}, get_settings: {} });
    renderWithProviders(<AppShell />);
    await signInCard();
    fillIn(' ann', 'pass word ');
    expect(await signedInFrame()).toBeTruthy();
    expect(backend.callsOf('sign_in')[0]!.args).toEqual({ username: ' ann', password: 'pass word ' });
    // The card went with the focus: the keyboard starts on the first screen.
    expect(document.activeElement).toBe(screen.getByRole('main'));
  });

  it('shows the failure, keeps the fields and frees the button', async () => {
    signedOutBackend().fail('sign_in', 'Incorrect username or password');
    renderWithProviders(<AppShell />);
    await signInCard();
    fillIn('ann', 'wrong');
    expect((await screen.findByRole('alert')).textContent).toBe('Incorrect username or password');
    expect((screen.getByLabelText('Username') as HTMLInputElement).value).toBe('ann');
    expect((screen.getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('marks the button busy while signing in', async () => {
    signedOutBackend({ sign_in: () => new Promise(() => undefined) });
    renderWithProviders(<AppShell />);
    await signInCard();
    fillIn('ann', 'pw');
    const busy = await screen.findByRole('button', { name: /Signing in…/ });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
  });

  it('signs out, and forgets every cached answer and image', async () => {
    const backend = signedInBackend({ image_url: ({ path }: { path: string }) => `${path}?token=ann`, sign_out: null });
    const { client } = renderWithProviders(<AppShell />);
    await signedInFrame();
    client.setQueryData(['home'], { greeting: 'hi ann' });
    await resolveImageUrl('/avatar');

    fireEvent.click(screen.getByRole('button', { name: /ann$/ }));
    fireEvent.click(await screen.findByRole('tab', { name: 'Account' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    await signInCard();
    expect(client.getQueryData(['home'])).toBeUndefined();
    expect(client.getQueryCache().getAll().filter((query) => query.state.data !== undefined)).toEqual([]);

    await resolveImageUrl('/avatar');
    expect(backend.callsOf('image_url')).toHaveLength(2);
  });

  it('stays signed in and says why when the back end could not sign out', async () => {
    const backend = signedInBackend();
    const { client } = renderWithProviders(<AppShell />);
    await signedInFrame();
    client.setQueryData(['home'], { greeting: 'hi ann' });
    backend.fail('sign_out', 'Could not read the saved sign-in: locked');

    fireEvent.click(screen.getByRole('button', { name: /ann$/ }));
    fireEvent.click(await screen.findByRole('tab', { name: 'Account' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not read the saved sign-in: locked');
    expect(screen.getByRole('navigation', { name: 'Quellmoor' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign in' })).toBeNull();
    expect(client.getQueryData(['home'])).toEqual({ greeting: 'hi ann' });
  });
});

describe('connectivity', () => {
  it('follows the online and offline events and rechecks on demand', async () => {
    const backend = signedInBackend({ recheck_connection: true });
    renderWithProviders(<AppShell />);
    await signedInFrame();
    expect(screen.queryByText('Offline')).toBeNull();

    act(() => backend.emit('net://offline', false));
    expect(screen.getByText('Offline')).toBeTruthy();
    expect(screen.getByText(/goes up when the server is back\.$/)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /Try again/ }));
    await waitFor(() => expect(screen.queryByText('Offline')).toBeNull());
    expect(backend.callsOf('recheck_connection')).toHaveLength(1);

    act(() => backend.emit('net://offline', false));
    act(() => backend.emit('net://online', true));
    expect(screen.queryByText('Offline')).toBeNull();
  });

  it('stays offline when the manual check itself fails, with the button usable again', async () => {
    let fail!: (text: string) => void;
    const backend = signedInBackend({ connectivity: { cachedAtMs: null, online: false } });
    backend.set({ recheck_connection: () => new Promise((_, reject) => (fail = reject)) });
    renderWithProviders(<AppShell />);
    await screen.findByText('Offline');
    fireEvent.click(screen.getByRole('button', { name: /Try again/ }));
    const checking = await screen.findByRole('button', { name: /Checking…/ });
    expect((checking as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fail('Not signed in'));
    const again = await screen.findByRole('button', { name: /Try again/ });
    expect((again as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('Offline')).toBeTruthy();
  });

  it('ends a sign-in the server no longer knows: the card says so, and signing in again works', async () => {
    let stored: unknown = ann;
    const backend = signedInBackend({
      connectivity: { cachedAtMs: null, online: false },
      current_session: () => stored,
      // The back end forgets the rejected sign-in before it fails the check.
      recheck_connection: () => {
        stored = null;
        throw 'Your sign-in has expired. Sign in again.';
      },
      sign_in: () => {
        stored = ann;
        return annUser;
      },
    });
    const { client } = renderWithProviders(<AppShell />);
    await screen.findByText('Offline');
    client.setQueryData(['home'], { greeting: 'hi ann' });

    fireEvent.click(screen.getByRole('button', { name: /Try again/ }));
    expect((await screen.findByRole('alert')).textContent).toBe('Your sign-in has expired. Sign in again.');
    expect(client.getQueryData(['home'])).toBeUndefined();
    expect(backend.callsOf('sign_out')).toHaveLength(0);

    fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'ann' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await signedInFrame()).toBeTruthy();
    expect(screen.queryByText('Offline')).toBeNull();
  });

  it('keeps its defaults when the connectivity question fails', async () => {
    signedInBackend().fail('connectivity', 'boom');
    renderWithProviders(<AppShell />);
    await signedInFrame();
    expect(screen.queryByText('Offline')).toBeNull();
  });
});

describe('outside the providers', () => {
  it('names the missing provider', async () => {
    new FakeBackend().install();
    const { useSession } = await import('./SessionProvider');
    const { useConnectivity } = await import('./ConnectivityProvider');
    const { renderHook } = await import('@testing-library/react');
    expect(() => renderHook(() => useSession())).toThrow('useSession must be used inside a SessionProvider');
    expect(() => renderHook(() => useConnectivity())).toThrow(
      'useConnectivity must be used inside a ConnectivityProvider',
    );
  });
});
