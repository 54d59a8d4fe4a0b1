import { describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { cachedImageUrl, clearImageCache, resolveImageUrl, useImageUrl } from './images';
import { clearDiagnosticsForTests, readDiagnostics, recordDiagnostic } from './diagnostics';
import { FakeBackend } from '../test/fakeBackend';
import { deferred } from '../test/deferred';

function Probe({ path }: { path: string | null }) {
  const url = useImageUrl(path);
  return <span data-testid="url">{url ?? 'none'}</span>;
}

describe('image loader', () => {
  it('sends one request for a path asked twice at once, then answers from the cache', async () => {
    const answer = deferred<string>();
    const backend = new FakeBackend({ image_url: () => answer.promise }).install();
    const first = resolveImageUrl('/covers/1');
    const second = resolveImageUrl('/covers/1');
    answer.resolve('https://a.example/covers/1?token=t');
    await expect(first).resolves.toBe('https://a.example/covers/1?token=t');
    await expect(second).resolves.toBe('https://a.example/covers/1?token=t');
    await resolveImageUrl('/covers/1');
    expect(backend.callsOf('image_url')).toHaveLength(1);
  });

  it('keeps the token of every address it was handed out of the diagnostics log', async () => {
    new FakeBackend({ image_url: () => 'https://a.example/covers/2?token=qmt_pq%2Brs42' }).install();
    await resolveImageUrl('/covers/2');
    recordDiagnostic('failed: qmt_pq+rs42');
    expect(readDiagnostics()[0]).toMatch(/ failed: $/);
    clearDiagnosticsForTests();
  });

  it('asks again after an empty answer and after a failure', async () => {
    const answers: Array<() => unknown> = [
      () => null,
      () => {
        throw 'Not signed in';
      },
      () => 'https://a.example/x?token=t',
    ];
    const backend = new FakeBackend({ image_url: () => answers.shift()!() }).install();
    await expect(resolveImageUrl('/x')).resolves.toBeNull();
    await expect(resolveImageUrl('/x')).rejects.toBe('Not signed in');
    await expect(resolveImageUrl('/x')).resolves.toBe('https://a.example/x?token=t');
    expect(backend.callsOf('image_url')).toHaveLength(3);
  });

  it('forgets every address when the session changes and drops answers begun before', async () => {
    const late = deferred<string>();
    const backend = new FakeBackend({ image_url: ({ path }) => (path === '/late' ? late.promise : `old${path}`) }).install();
    await resolveImageUrl('/a');
    const pending = resolveImageUrl('/late');
    clearImageCache();
    late.resolve('old/late');
    await pending;

    backend.set({ image_url: ({ path }) => `new${path}` });
    await expect(resolveImageUrl('/a')).resolves.toBe('new/a');
    await expect(resolveImageUrl('/late')).resolves.toBe('new/late');
  });

  it('shows the address in components, and drops one that arrives after the path changed', async () => {
    const slow = deferred<string>();
    new FakeBackend({ image_url: ({ path }) => (path === '/slow' ? slow.promise : `url${path}`) }).install();
    const { rerender } = render(<Probe path="/slow" />);
    expect(screen.getByTestId('url').textContent).toBe('none');
    rerender(<Probe path="/fast" />);
    await waitFor(() => expect(screen.getByTestId('url').textContent).toBe('url/fast'));
    act(() => slow.resolve('url/slow'));
    // Once the late answer is in the cache, the component has had it too.
    await waitFor(() => expect(cachedImageUrl('/slow')).toBe('url/slow'));
    expect(screen.getByTestId('url').textContent).toBe('url/fast');
    rerender(<Probe path={null} />);
    expect(screen.getByTestId('url').textContent).toBe('none');
  });

  it('resolves shown images again once the cache is emptied', async () => {
    let member = 'ann';
    new FakeBackend({ image_url: ({ path }) => `${path}?token=${member}` }).install();
    render(<Probe path="/avatar" />);
    await waitFor(() => expect(screen.getByTestId('url').textContent).toBe('/avatar?token=ann'));
    member = 'bob';
    act(() => clearImageCache());
    await waitFor(() => expect(screen.getByTestId('url').textContent).toBe('/avatar?token=bob'));
  });
});
