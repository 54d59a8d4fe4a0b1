import { describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { TitleBar } from './TitleBar';
import { FakeBackend } from '../test/fakeBackend';

describe('title bar', () => {
  it('is a drag region and drives the window through the shell', async () => {
    let maximized = false;
    const backend = new FakeBackend({
      'plugin:window|is_maximized': () => maximized,
      'plugin:window|minimize': null,
      'plugin:window|toggle_maximize': null,
    })
      .fail('plugin:window|close', 'Command plugin:window|close not allowed by ACL')
      .install();
    const { container } = render(<TitleBar>title</TitleBar>);
    expect(container.querySelector('.titlebar')!.hasAttribute('data-quellmoor-drag-region')).toBe(true);
    expect(container.querySelector('.titlebar-content')!.hasAttribute('data-quellmoor-drag-region')).toBe(true);
    expect(await screen.findByRole('button', { name: 'Maximize' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(backend.calls.map((c) => c.name)).toEqual([
      'plugin:window|is_maximized',
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);

    maximized = true;
    act(() => backend.emit('window://resized', { width: 1920, height: 1080 }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy());
  });
});
