import { StrictMode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import type { Root as ReactRoot } from 'react-dom/client';
import { guardFocusAndSetQueryScheduler } from './lib/pageRules';
import { Root, start } from './start';
import { signedOutBackend } from './test/fakeBackend';
import { testQueryClient } from './test/render';

vi.mock('./lib/pageRules', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./lib/pageRules')>();
  return { guardFocusAndSetQueryScheduler: vi.fn(actual.guardFocusAndSetQueryScheduler) };
});

describe('start-up', () => {
  it('stops when the root element is missing', () => {
    expect(() => start()).toThrow('Root container is missing from index.html');
  });

  it('sets up the page’s scheduler and focus guard before it draws the page', async () => {
    signedOutBackend();
    const rules = vi.mocked(guardFocusAndSetQueryScheduler);
    const container = Object.assign(document.createElement('div'), { id: 'root' });
    document.body.append(container);
    let root: ReactRoot | undefined;
    try {
      rules.mockClear();
      root = start();
      expect(rules).toHaveBeenCalledTimes(1);
      expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
    } finally {
      act(() => root?.unmount());
      container.remove();
    }
  });

  it('tells the shell it is ready once, after the providers listen, and restores once', async () => {
    const backend = signedOutBackend();
    const heard: number[] = [];
    backend.ready.mockImplementation(() => {
      heard.push(backend.listenerCount('net://offline'), backend.listenerCount('realtime://event'));
    });
    render(
      <StrictMode>
        <Root client={testQueryClient()} />
      </StrictMode>,
    );
    await screen.findByRole('button', { name: 'Sign in' });
    expect(backend.ready).toHaveBeenCalledTimes(1);
    expect(heard).toEqual([1, 1]);
    expect(backend.listenerCount('net://offline')).toBe(1);
    expect(backend.callsOf('current_session')).toHaveLength(1);
  });

  it('delivers an event the shell sends right after ready', async () => {
    const backend = signedOutBackend({
      current_session: { userId: 'u', username: 'ann', role: 'user' },
      verify_session: {},
      api_get: {},
      get_settings: {},
      connectivity: () => new Promise(() => undefined),
    });
    backend.ready.mockImplementation(() => backend.emit('net://offline', false));
    render(<Root client={testQueryClient()} />);
    expect(await screen.findByText('Offline')).toBeTruthy();
  });
});
