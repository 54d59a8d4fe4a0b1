import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithProviders, testQueryClient } from '../test/render';
import { mutesQuery } from './queries';
import type { Settings } from '../lib/types';
import { SettingsScreen } from './SettingsScreen';
import { addFolder, makeDefault, removeFolder } from './storage';

const SETTINGS: Settings = {
  installDir: '/games/a',
  extraInstallDirs: ['/games/b', '/games/c'],
  syncSaves: true,
  autoSyncOnExit: true,
  autoSyncIntervalMinutes: 0,
  autoSyncOnStart: true,
  promptOnSaveConflict: true,
  shareActivity: true,
  minimizeOnLaunch: false,
  downloadConcurrency: 8,
  verifyDownloads: true,
  themePreset: null,
  themeAccent: null,
  libraryView: 'grid',
  useLogoTitles: false,
};

type Args = Record<string, unknown>;
const patchOf = (args: Args | undefined) => args!.patch as Settings;

function openSection(name: string) {
  fireEvent.click(screen.getByRole('tab', { name }));
  return screen.getByRole('tabpanel');
}

async function showSettings(extra: Parameters<typeof signedInBackend>[0] = {}, paths: Record<string, unknown> = {}) {
  const backend = signedInBackend({ get_settings: { ...SETTINGS }, list_storage_locations: [], ...extra }, paths);
  const rendered = renderWithProviders(<SettingsScreen />);
  await screen.findByRole('tablist', { name: 'Settings sections' });
  return { backend, ...rendered };
}

describe('saving settings', () => {
  it('keeps one save in flight and ends on the last change, whatever the answers say in between', async () => {
    const held: Array<{ body: Settings; answer: (s: Settings) => void }> = [];
    const { backend } = await showSettings({
      update_settings: (args: Args) => new Promise<Settings>((answer) => held.push({ body: patchOf(args), answer })),
    });
    const range = within(openSection('Downloads')).getByRole('slider');
    for (const value of [9, 10, 11, 12]) fireEvent.change(range, { target: { value: String(value) } });
    expect((range as HTMLInputElement).value).toBe('12');
    await waitFor(() => expect(held).toHaveLength(1));
    expect(held[0]!.body.downloadConcurrency).toBe(9);

    // The first answer is overtaken by the waiting change: it is not shown, and only 12 goes next.
    await act(async () => held[0]!.answer({ ...held[0]!.body }));
    await waitFor(() => expect(held).toHaveLength(2));
    expect(held[1]!.body.downloadConcurrency).toBe(12);
    expect((range as HTMLInputElement).value).toBe('12');
    expect(screen.queryByText('Saved.')).toBeNull();

    await act(async () => held[1]!.answer({ ...held[1]!.body }));
    await screen.findByText('Saved.');
    expect((range as HTMLInputElement).value).toBe('12');
    expect(backend.callsOf('update_settings')).toHaveLength(2);
  });

  it('shows a failure, keeps the change on screen, and clears the error on the next success', async () => {
    let fail = true;
    await showSettings({
      update_settings: (args: Args) => {
        if (fail) throw 'Could not write the settings: disk full';
        return patchOf(args);
      },
    });
    const panel = openSection('Privacy');
    const share = within(panel).getByRole('checkbox', { name: "Share what I'm playing" }) as HTMLInputElement;
    fireEvent.click(share);
    expect((await screen.findByRole('alert')).textContent).toContain('disk full');
    expect(share.checked).toBe(false);
    fail = false;
    fireEvent.click(within(panel).getByRole('checkbox', { name: 'Minimize when a game starts' }));
    await screen.findByText('Saved.');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(share.checked).toBe(false);
  });

  it('hides the automatic upload controls while sync is off, and shows the cloud usage', async () => {
    await showSettings({ update_settings: patchOf }, {
      '/saves': { usage: { bytes: 1536, slots: 3, versions: 7 }, quotaBytes: 1048576 },
    });
    const panel = openSection('Cloud saves');
    expect(await within(panel).findByText('1.5 KB used across 3 save slots (7 versions kept) of 1.0 MB.')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('checkbox', { name: 'Sync saves automatically' }));
    await waitFor(() => expect(within(panel).queryByRole('checkbox', { name: 'Upload when a game closes' })).toBeNull());
    expect(within(panel).queryByRole('combobox')).toBeNull();
    expect(within(panel).getByRole('checkbox', { name: 'Ask before overwriting' })).toBeTruthy();
  });
});

describe('storage locations', () => {
  it.each([
    ['makes the second of three the default', makeDefault(SETTINGS, '/games/b'), { installDir: '/games/b', extraInstallDirs: ['/games/a', '/games/c'] }],
    ['makes the last one the default', makeDefault(SETTINGS, '/games/c'), { installDir: '/games/c', extraInstallDirs: ['/games/a', '/games/b'] }],
    ['does nothing for the default itself', makeDefault(SETTINGS, '/games/a'), null],
    ['removes one folder', removeFolder(SETTINGS, '/games/b'), { extraInstallDirs: ['/games/c'] }],
    ['adds a new folder at the end', addFolder(SETTINGS, '/mnt/x'), { extraInstallDirs: ['/games/b', '/games/c', '/mnt/x'] }],
    ['adds nothing that is the default', addFolder(SETTINGS, '/games/a'), null],
    ['adds nothing that is already an extra', addFolder(SETTINGS, '/games/c'), null],
  ])('%s', (_name, got, expected) => {
    expect(got).toEqual(expected);
  });

  it('picks a folder, saves it, and sends nothing for a folder that is already there', async () => {
    let picked: string | null = '/games/a';
    const { backend } = await showSettings({
      update_settings: patchOf,
      'plugin:dialog|open': () => picked,
      list_storage_locations: [{ path: '/games/a', is_default: true, available_bytes: 250, total_bytes: 1000 }],
    });
    const panel = openSection('Storage');
    const first = within(panel).getByLabelText('/games/a');
    await waitFor(() => expect(first.querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('75'));
    expect(within(panel).getByLabelText('/games/b').textContent).toContain('Checking…');

    fireEvent.click(within(panel).getByRole('button', { name: 'Add a location' }));
    await waitFor(() => expect(backend.callsOf('plugin:dialog|open')).toHaveLength(1));
    expect(backend.callsOf('plugin:dialog|open')[0]!.args).toEqual({
      options: { directory: true, multiple: false, title: 'Add a storage location' },
    });
    picked = '/mnt/new';
    fireEvent.click(within(panel).getByRole('button', { name: 'Add a location' }));
    await within(panel).findByLabelText('/mnt/new');
    const saves = backend.callsOf('update_settings');
    expect(saves).toHaveLength(1);
    expect(patchOf(saves[0]!.args).extraInstallDirs).toEqual(['/games/b', '/games/c', '/mnt/new']);

    fireEvent.click(within(within(panel).getByLabelText('/games/b')).getByRole('button', { name: 'Make default' }));
    await waitFor(() => expect(backend.callsOf('update_settings')).toHaveLength(2));
    const blocks = [...panel.querySelectorAll('.storage-location .path')].map((el) => el.textContent);
    expect(blocks).toEqual(['/games/b', '/games/a', '/games/c', '/mnt/new']);
  });
});

describe('a storage location another user can change', () => {
  it('is marked with the back end\'s reason, the others are not', async () => {
    const warning = 'Another user of this computer can change /games; choose a folder only you can change.';
    await showSettings({
      list_storage_locations: [
        { path: '/games/a', is_default: true, available_bytes: 250, total_bytes: 1000, warning: null },
        { path: '/games/b', is_default: false, available_bytes: 250, total_bytes: 1000, warning },
      ],
    });
    const panel = openSection('Storage');
    const marked = within(panel).getByLabelText('/games/b');
    await waitFor(() => expect(within(marked).getByRole('alert').textContent).toBe(warning));
    expect(within(within(panel).getByLabelText('/games/a')).queryByRole('alert')).toBeNull();
    expect(within(within(panel).getByLabelText('/games/c')).queryByRole('alert')).toBeNull();
  });
});

describe('appearance', () => {
  it('overrides the server with a preset and follows the server again', async () => {
    const { backend } = await showSettings({ update_settings: patchOf }, {
      '/public/info': { theme: { preset: 'moss' } },
    });
    const panel = openSection('Appearance');
    const serverMark = async () => (await within(panel).findByText('server')).closest('.theme-swatch');
    const moss = await serverMark();
    expect(moss!.textContent).toBe('Moss server');
    expect(moss!.getAttribute('aria-pressed')).toBe('false');
    expect(within(panel).getByText(/Currently following the server \(Moss\)/)).toBeTruthy();

    fireEvent.click(within(panel).getByRole('button', { name: /^Ember/ }));
    const ember = await within(panel).findByRole('button', { name: /^Ember/, pressed: true });
    expect(ember.classList.contains('active')).toBe(true);
    expect(within(panel).queryByText('server')).toBeNull();
    const accent = within(panel).getByLabelText('Accent colour') as HTMLInputElement;
    fireEvent.change(accent, { target: { value: '#AABBCC' } });
    await within(panel).findByRole('button', { name: 'Use the theme’s own' });

    fireEvent.click(within(panel).getByRole('button', { name: 'Follow the server' }));
    expect((await serverMark())!.textContent).toBe('Moss server');
    const patches = backend.callsOf('update_settings').map((call) => {
      const { themePreset, themeAccent } = patchOf(call.args);
      return [themePreset, themeAccent];
    });
    expect(patches).toEqual([['ember', null], ['ember', '#aabbcc'], [null, null]]);
  });
});

describe('profile', () => {
  const PROFILE = { displayName: 'Ann', bio: null, accentColor: '#123456', country: null, pronouns: 'she/her', links: [], gameCount: 4, achievementCount: 9, friendCount: 2 };

  it('sends each field on leaving it, in capitals and null where the Part asks, and checks the limits first', async () => {
    const { backend } = await showSettings({ api_patch: { ok: true } }, { '/profile': PROFILE });
    const panel = screen.getByRole('tabpanel');
    expect(await within(panel).findByText('4 games · 9 achievements · 2 friends')).toBeTruthy();

    const country = within(panel).getByPlaceholderText('US') as HTMLInputElement;
    fireEvent.change(country, { target: { value: 'de' } });
    expect(country.value).toBe('DE');
    fireEvent.blur(country);
    const pronouns = within(panel).getByPlaceholderText('they/them');
    fireEvent.change(pronouns, { target: { value: '' } });
    fireEvent.blur(pronouns);
    await waitFor(() => expect(backend.callsOf('api_patch')).toHaveLength(2));
    expect(backend.callsOf('api_patch').map((call) => call.args!.body)).toEqual([{ country: 'DE' }, { pronouns: null }]);

    const name = within(panel).getByRole('textbox', { name: 'Display name' });
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.blur(name);
    expect((await screen.findByRole('alert')).textContent).toBe('A display name has 1 to 48 characters.');
    expect(backend.callsOf('api_patch')).toHaveLength(2);
  });

  it('adds links only with a web address and stops at five', async () => {
    const four = [1, 2, 3, 4].map((n) => ({ label: `L${n}`, url: `https://x.example/${n}` }));
    const { backend } = await showSettings({ api_patch: { ok: true } }, { '/profile': { ...PROFILE, links: four } });
    const panel = screen.getByRole('tabpanel');
    const address = await within(panel).findByRole('textbox', { name: 'Link address' });
    fireEvent.change(within(panel).getByRole('textbox', { name: 'Link label' }), { target: { value: ' Blog ' } });
    fireEvent.change(address, { target: { value: 'ftp://files.example' } });
    const add = within(panel).getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    expect(within(panel).getByText('A link has to start with http:// or https://')).toBeTruthy();
    fireEvent.change(address, { target: { value: ' HTTPS://blog.example ' } });
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    await waitFor(() => expect(backend.callsOf('api_patch')).toHaveLength(1));
    expect(backend.callsOf('api_patch')[0]!.args!.body).toEqual({ links: [...four, { label: 'Blog', url: 'HTTPS://blog.example' }] });
  });

  it('shows the limit text once five links exist', async () => {
    const five = [1, 2, 3, 4, 5].map((n) => ({ label: `L${n}`, url: `https://x.example/${n}` }));
    await showSettings({}, { '/profile': { ...PROFILE, links: five } });
    expect(await screen.findByText('That is all 5 of them.')).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: 'Link address' })).toBeNull();
  });
});

describe('devices and reports', () => {
  it('revokes another device and refreshes the list; the current one has no revoke button', async () => {
    let devices = [
      { id: 'd1', name: 'This desk', platform: 'linux', lastSeenAt: new Date().toISOString(), isCurrent: true },
      { id: 'd2', name: 'Old laptop', lastSeenAt: new Date().toISOString(), isCurrent: false },
    ];
    const { backend } = await showSettings({
      api_get: ({ path }: Args) => (path === '/auth/devices' ? devices : {}),
      api_delete: ({ path }: Args) => {
        devices = devices.filter((d) => `/auth/devices/${d.id}` !== path);
        return { ok: true };
      },
    });
    const panel = openSection('Devices');
    await within(panel).findByText('Old laptop');
    expect(within(panel).getByText(/unknown · last seen/)).toBeTruthy();
    expect(within(panel).queryByRole('button', { name: 'Revoke This desk' })).toBeNull();
    fireEvent.click(within(panel).getByRole('button', { name: 'Revoke Old laptop' }));
    await waitFor(() => expect(within(panel).queryByText('Old laptop')).toBeNull());
    expect(backend.callsOf('api_delete')[0]!.args).toEqual({ path: '/auth/devices/d2' });
  });

  it('lists the reports with their status and the operators\' reply', async () => {
    await showSettings({}, {
      '/bugs/mine': [
        { id: 'b1', title: 'Stalls at 90%', status: 'fixed', createdAt: new Date().toISOString(), reply: 'Fixed in 0.9.1' },
        { id: 'b2', title: 'Wrong colour', status: 'not-a-bug', createdAt: new Date().toISOString() },
      ],
    });
    const panel = openSection('Your reports');
    const fixed = await within(panel).findByText('Fixed');
    expect(fixed.className).toBe('badge success');
    expect(within(panel).getByText('Working as intended').className).toBe('badge neutral');
    expect(within(panel).getByText('Fixed in 0.9.1').className).toBe('report-reply');
  });
});

describe('section navigation', () => {
  it('moves with the arrow keys around the ends, and Home and End', async () => {
    await showSettings();
    const profile = screen.getByRole('tab', { name: 'Profile' });
    fireEvent.keyDown(profile, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Account' }));
    expect(screen.getByRole('tabpanel').id).toBe('panel-account');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(screen.getByRole('tab', { name: 'Profile', selected: true })).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe('tab-appearance');
  });
});

describe('the muted people', () => {
  it('are asked again only once their answer is older than five minutes', async () => {
    const backend = signedInBackend({}, { '/messages/mutes': { muted: [] } });
    const client = testQueryClient();
    const start = Date.now();
    const now = vi.spyOn(Date, 'now').mockReturnValue(start);
    const asks = () => backend.callsOf('api_get').filter((c) => c.args!.path === '/messages/mutes').length;
    await client.fetchQuery(mutesQuery());
    now.mockReturnValue(start + 299_000);
    await client.fetchQuery(mutesQuery());
    expect(asks()).toBe(1);
    now.mockReturnValue(start + 301_000);
    await client.fetchQuery(mutesQuery());
    expect(asks()).toBe(2);
  });
});
