import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { clearDiagnosticsForTests, readDiagnostics, recordDiagnostic } from '../lib/diagnostics';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import { ReportProblemDialog } from './ReportProblemDialog';
import { DISMISSED_KEY, UpdateBanner } from './UpdateBanner';
import { compareVersions, isNewerVersion, parseVersion } from './version';

describe('the version rule', () => {
  it.each([
    ['0.9.0', '0.10.0', true],
    ['0.9.0', 'v0.9', false],
    ['0.9.0', 'V0.9.1', true],
    ['1.0.0-rc.1', '1.0.0', true],
    ['1.0.0', '1.0.0-beta', false],
    ['1.0.0-rc.9', '1.0.0-rc.10', false],
    ['1.0.0', '1.0.0+build5', false],
    ['1.0.0', '1.0.1+build5', true],
    ['1.0.0', '1.x.0', false],
    ['1.0.0', '1..2', false],
    ['1.0.0', '2.7a', true],
    ['1.0.0', '', false],
    ['', '2.0.0', false],
    ['1.0.0', '1.0.0', false],
    ['2.0.0', '1.9.9', false],
    ['garbage', '2.0.0', false],
  ])('client %s, server %s: newer is %s', (current, offered, expected) => {
    expect(isNewerVersion(current, offered)).toBe(expected);
  });

  it('parses the parts and the pre-release text, and counts what does not parse as equal', () => {
    expect(parseVersion(' v1.2.3-rc.1+b7 ')).toEqual({ parts: [1, 2, 3], pre: 'rc.1-b7' });
    expect(parseVersion('v')).toBeNull();
    expect(compareVersions('x', '1.0')).toBe(0);
    expect(compareVersions('1.0.0-alpha', '1.0.0-beta')).toBe(-1);
    expect(compareVersions('1.2', '1.2.0.0')).toBe(0);
  });
});

function bannerBackend(version: string, info: Record<string, unknown>, extra = {}) {
  return new FakeBackend({
    client_version: version,
    api_get: ({ path }) => (path === '/public/info' ? info : {}),
    ...extra,
  }).install();
}

describe('the update banner', () => {
  afterEach(() => window.localStorage.clear());

  it('offers a newer client, runs only the installer command, and shows its failure in place of the second line', async () => {
    const backend = bannerBackend('0.9.0', { clientVersion: '0.10.0', downloadFileName: 'Quellmoor-Setup.exe' });
    backend.fail('run_client_installer', 'The server has no client installer published.');
    renderWithClient(<UpdateBanner />);
    expect((await screen.findByRole('status')).textContent).toContain(
      'Version 0.10.0 is available You are running 0.9.0. The installer will walk you through it.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    expect(await screen.findByText('The server has no client installer published.')).toBeTruthy();
    expect(screen.queryByText(/You are running/)).toBeNull();
    expect(backend.calls.map((call) => call.name).filter((name) => name !== 'api_get' && name !== 'client_version')).toEqual([
      'run_client_installer',
    ]);
  });

  it('stays hidden without an installer name', async () => {
    const backend = bannerBackend('0.9.0', { clientVersion: '0.10.0', downloadFileName: '' });
    renderWithClient(<UpdateBanner />);
    await waitFor(() => expect(backend.callsOf('api_get')).toHaveLength(1));
    await waitFor(() => expect(backend.callsOf('client_version')).toHaveLength(1));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('puts one offered version aside across restarts, and offers the next one', async () => {
    bannerBackend('1.1.0', { clientVersion: '1.2.0', downloadFileName: 'setup.exe' });
    const first = renderWithClient(<UpdateBanner />);
    fireEvent.click(await screen.findByRole('button', { name: 'Not now' }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(window.localStorage.getItem(DISMISSED_KEY)).toBe('1.2.0');
    first.unmount();

    const again = bannerBackend('1.1.0', { clientVersion: '1.2.0', downloadFileName: 'setup.exe' });
    const second = renderWithClient(<UpdateBanner />);
    await waitFor(() => expect(again.callsOf('api_get')).toHaveLength(1));
    await waitFor(() => expect(again.callsOf('client_version')).toHaveLength(1));
    expect(screen.queryByRole('status')).toBeNull();
    second.unmount();

    bannerBackend('1.1.0', { clientVersion: '1.2.1', downloadFileName: 'setup.exe' });
    renderWithClient(<UpdateBanner />);
    expect(await screen.findByText('Version 1.2.1 is available')).toBeTruthy();
  });
});

describe('the problem report', () => {
  afterEach(() => clearDiagnosticsForTests());

  function fill(title: string, body: string) {
    fireEvent.change(screen.getByPlaceholderText('Downloads stall at 90%'), { target: { value: title } });
    fireEvent.change(screen.getByPlaceholderText('What you were doing, and what you expected instead.'), { target: { value: body } });
    return screen.getByRole('button', { name: 'Send report' }) as HTMLButtonElement;
  }

  it('keeps "Send report" disabled for a short title or a blank description', async () => {
    new FakeBackend({ client_version: '0.9.0' }).install();
    renderWithClient(<ReportProblemDialog gameId={null} onClose={() => undefined} />);
    expect(fill('ab   ', 'something').disabled).toBe(true);
    expect(fill('abc', '   ').disabled).toBe(true);
    expect(fill(' abc ', 'x').disabled).toBe(false);
  });

  it('sends the report with the first 8,000 characters of the log, then thanks', async () => {
    for (let i = 0; i < 25; i += 1) recordDiagnostic('e'.repeat(400));
    const backend = new FakeBackend({ client_version: '0.9.0', api_post: { id: 'bug-9' } }).install();
    renderWithClient(<ReportProblemDialog gameId="g-moss" onClose={() => undefined} />);
    await waitFor(() => expect(backend.callsOf('client_version')).toHaveLength(1));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'crash' } });
    fireEvent.click(fill('  It froze  ', ' On the map screen '));
    expect(await screen.findByText(/Reported\. You will get a notification/)).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Thanks' })).toBeTruthy();
    const { path, body } = backend.callsOf('api_post')[0]!.args as { path: string; body: Record<string, unknown> };
    expect(path).toBe('/bugs');
    expect(Object.keys(body)).toEqual(['title', 'body', 'severity', 'gameId', 'clientVersion', 'platform', 'diagnostics']);
    expect(body).toMatchObject({ title: 'It froze', body: 'On the map screen', severity: 'crash', gameId: 'g-moss', clientVersion: '0.9.0' });
    expect((body.diagnostics as string).length).toBe(8000);
    expect(body.diagnostics).toBe(readDiagnostics().join('\n').slice(0, 8000));
    expect((body.platform as string).length).toBeLessThanOrEqual(120);
  });

  it('sends null diagnostics for an empty log, keeps the fields on a failure and shows the server\'s text', async () => {
    const backend = new FakeBackend({ client_version: '0.9.0' }).install();
    backend.fail('api_post', 'Give the report a title of 3 to 160 characters.');
    renderWithClient(<ReportProblemDialog gameId={null} onClose={() => undefined} />);
    fireEvent.click(fill('Crash', 'On start'));
    expect((await screen.findByRole('alert')).textContent).toBe('Give the report a title of 3 to 160 characters.');
    expect((screen.getByPlaceholderText('Downloads stall at 90%') as HTMLInputElement).value).toBe('Crash');
    expect((backend.callsOf('api_post')[0]!.args as { body: { diagnostics: unknown } }).body.diagnostics).toBeNull();
  });

  it('does not send a body the server would refuse, and says why in the schema\'s words', async () => {
    const backend = new FakeBackend({ client_version: '0.9.0', api_post: {} }).install();
    renderWithClient(<ReportProblemDialog gameId={'g'.repeat(65)} onClose={() => undefined} />);
    fireEvent.click(fill('Crash', 'On start'));
    expect((await screen.findByRole('alert')).textContent).toBe('An id has at most 64 characters.');
    expect(backend.callsOf('api_post')).toHaveLength(0);
  });
});
