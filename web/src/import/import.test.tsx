import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeBackend } from '../test/fakeBackend';
import { deferred } from '../test/deferred';
import { renderWithClient, untilInvalidated } from '../test/render';
import type { InstalledGame, ScanCandidate } from '../lib/types';
import { ImportDrawer } from './ImportDrawer';
import { buildRows, installedElsewhere, isDone, rowsToImport, type CatalogMatch, type ImportRow } from './rows';

const candidate = (name: string, path = `/games/${name}`): ScanCandidate => ({
  path, name, sizeBytes: 2048, executable: `${path}/${name}.exe`, executableCount: 1,
});
const RULE = { pathTemplate: '{install}/Saves', include: '*.sav', exclude: null };
const match = (gameId: string, title: string, score: number, saveRule?: typeof RULE): CatalogMatch => ({ gameId, title, score, saveRule });
const installedGame = (gameId: string, installPath: string) => ({ gameId, installPath } as InstalledGame);

describe('rows and pre-selection', () => {
  it('chooses a first match at 0.75, not at 0.749 even when a later one scores higher, and shares matches by name', () => {
    const rows = buildRows(
      [candidate('Tinker'), candidate('Orchard'), candidate('Tinker', '/other/Tinker'), candidate('Nothing')],
      {
        results: [
          { name: 'Tinker', matches: [match('g-old', 'Old', 0.2)] },
          { name: 'Orchard', matches: [match('g-orchard', 'Orchard Keeper', 0.749), match('g-x', 'X', 0.9)] },
          { name: 'Tinker', matches: [match('g-tinker', 'Tinker Tactics', 0.75)] },
        ],
      },
    );
    expect(rows.map((row) => row.chosen)).toEqual(['g-tinker', '', 'g-tinker', '']);
    expect(rows[2]!.matches).toBe(rows[0]!.matches);
    expect(rows[3]!.matches).toEqual([]);
  });

  it('imports each chosen game once, from its first row, and never one installed or linked from another folder', () => {
    const rows = buildRows(
      [candidate('Tinker'), candidate('Tinker', '/backup/Tinker'), candidate('Orchard'), candidate('Nothing')],
      {
        results: [
          { name: 'Tinker', matches: [match('g-tinker', 'Tinker Tactics', 1)] },
          { name: 'Orchard', matches: [match('g-orchard', 'Orchard Keeper', 1)] },
        ],
      },
    );
    const linkedFirst = rows.map((row, at) => (at === 0 ? { ...row, linked: true } : row));
    const pathsOf = (list: ImportRow[]) => list.map((row) => row.candidate.path);
    const cases: Array<[string, ImportRow[], InstalledGame[], string[], boolean[], Array<string | null>]> = [
      ['nothing installed', rows, [], ['/games/Tinker', '/games/Orchard'], [false, false, false, false], [null, null, null, null]],
      ['installed from the first folder', rows, [installedGame('g-tinker', '/games/Tinker')], ['/games/Orchard'],
        [true, false, false, false], [null, '/games/Tinker', null, null]],
      ['installed from a folder the scan did not list', rows, [installedGame('g-tinker', '/old/Tinker')], ['/games/Orchard'],
        [false, false, false, false], ['/old/Tinker', '/old/Tinker', null, null]],
      ['linked from the first row here', linkedFirst, [], ['/games/Orchard'], [true, false, false, false], [null, '/games/Tinker', null, null]],
    ];
    for (const [what, list, installed, toImport, done, elsewhere] of cases) {
      expect(pathsOf(rowsToImport(list, installed)), what).toEqual(toImport);
      expect(list.map((row) => isDone(row, installed)), what).toEqual(done);
      expect(list.map((row) => installedElsewhere(row, list, installed)), what).toEqual(elsewhere);
    }
  });
});

const SAVE = { root: '/games/Tinker/Saves', fileCount: 2, sizeBytes: 1024, sha256: 'ab', capturedAt: '2026-01-01T00:00:00Z' };

function importBackend(extra: Record<string, unknown> = {}) {
  return new FakeBackend({
    get_settings: { installDir: '/games', extraInstallDirs: [] },
    scan_for_import: {
      roots: [{ path: '/games', exists: true, found: 2 }, { path: '/gone', exists: false, found: 0 }],
      candidates: [candidate('Tinker'), candidate('Orchard')],
    },
    api_post: ({ path }) =>
      path === '/games/match-local'
        ? {
            results: [
              { name: 'Tinker', matches: [match('g-tinker', 'Tinker Tactics', 0.9, RULE)] },
              { name: 'Orchard', matches: [match('g-orchard', 'Orchard Keeper', 0.6), match('g-moss', 'Moss Gardens', 0.55, RULE)] },
            ],
          }
        : {},
    inspect_local_save: SAVE,
    link_installed: ({ gameId }) => ({ gameId }),
    push_save: { ok: true },
    ...extra,
  }).install();
}

const rowOf = (name: string) => screen.getByText(name, { selector: 'strong' }).closest('li')!;

describe('the import drawer', () => {
  it('scans the library folders, matches the names, looks up the save and imports with the upload', async () => {
    const backend = importBackend();
    const { client } = renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    await screen.findByText('2 folders found');
    expect(backend.callsOf('scan_for_import')[0]!.args).toEqual({});
    expect(backend.callsOf('api_post')[0]!.args).toEqual({ path: '/games/match-local', body: { names: ['Tinker', 'Orchard'] } });
    expect(screen.getByText('not on this PC any more')).toBeTruthy();
    expect(await within(rowOf('Tinker')).findByText(/2 save files · 1.0 KB/)).toBeTruthy();
    expect(screen.getByText(/1 save found on this PC\./)).toBeTruthy();
    expect(backend.callsOf('inspect_local_save')[0]!.args).toEqual({ rule: RULE, installDir: '/games/Tinker' });
    expect((within(rowOf('Orchard')).getByRole('combobox') as HTMLSelectElement).value).toBe('');

    client.setQueryData(['installed'], []);
    const refreshed = untilInvalidated(client, ['installed']);
    fireEvent.click(screen.getByRole('button', { name: 'Import 1 selected' }));
    await refreshed;
    expect(await within(rowOf('Tinker')).findByText('Imported')).toBeTruthy();
    expect(within(rowOf('Tinker')).getByText('uploaded')).toBeTruthy();
    expect(backend.callsOf('link_installed')[0]!.args).toEqual({ gameId: 'g-tinker', title: 'Tinker Tactics', path: '/games/Tinker' });
    expect(backend.callsOf('push_save')[0]!.args).toEqual({ gameId: 'g-tinker', rule: RULE, force: false });
  });

  it('looks the save up again for a new choice, none for a match without a rule, and uploads nothing with the toggle off', async () => {
    const backend = importBackend();
    renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    const orchard = await screen.findByRole('combobox', { name: 'Catalog match for Orchard' });
    fireEvent.change(orchard, { target: { value: 'g-moss' } });
    expect(await within(rowOf('Orchard')).findByText(/2 save files/)).toBeTruthy();
    fireEvent.change(orchard, { target: { value: 'g-orchard' } });
    await waitFor(() => expect(within(rowOf('Orchard')).queryByText(/save files/)).toBeNull());
    const looked = backend.callsOf('inspect_local_save').map((call) => call.args!.installDir);
    expect(looked.filter((dir) => dir === '/games/Orchard')).toHaveLength(1);

    fireEvent.change(orchard, { target: { value: 'g-moss' } });
    await within(rowOf('Orchard')).findByText(/2 save files/);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Upload the saves I find' }));
    fireEvent.click(within(rowOf('Orchard')).getByRole('button', { name: 'Import' }));
    expect(await within(rowOf('Orchard')).findByText('Imported')).toBeTruthy();
    expect(backend.callsOf('push_save')).toHaveLength(0);
  });

  it('marks a row linked when only its upload failed, with the failure on it and the upload to try again, while a refused row stays', async () => {
    const backend = importBackend({
      link_installed: ({ gameId }: Record<string, unknown>) => {
        if (gameId === 'g-moss') throw 'This folder is a library folder itself; choose the game\'s own folder.';
        return { gameId };
      },
    });
    backend.fail('push_save', 'The cloud copy differs from this one.');
    const { client } = renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    await within(await screen.findByText('Tinker', { selector: 'strong' }).then((el) => el.closest('li')!)).findByText(/save files/);
    fireEvent.change(screen.getByRole('combobox', { name: 'Catalog match for Orchard' }), { target: { value: 'g-moss' } });
    await within(rowOf('Orchard')).findByText(/save files/);
    client.setQueryData(['installed'], []);
    const refreshed = untilInvalidated(client, ['installed']);
    fireEvent.click(screen.getByRole('button', { name: 'Import 2 selected' }));

    expect(await within(rowOf('Orchard')).findByText(/library folder itself/)).toBeTruthy();
    expect(within(rowOf('Orchard')).getByRole('button', { name: 'Import' })).toBeTruthy();
    const tinker = rowOf('Tinker');
    expect(await within(tinker).findByText('The cloud copy differs from this one.')).toBeTruthy();
    expect(within(tinker).getByText('Imported')).toBeTruthy();
    await refreshed;
    expect(backend.callsOf('link_installed')).toHaveLength(2);

    backend.set({ push_save: { ok: true } });
    fireEvent.click(within(tinker).getByRole('button', { name: 'Upload the save again' }));
    expect(await within(tinker).findByText('uploaded')).toBeTruthy();
    expect(within(tinker).queryByText('The cloud copy differs from this one.')).toBeNull();
    expect(within(tinker).queryByRole('button', { name: 'Upload the save again' })).toBeNull();
    expect(backend.callsOf('push_save')).toHaveLength(2);
    expect(backend.callsOf('link_installed')).toHaveLength(2);
  });

  it('links a game from one folder only: two rows choosing it count once, and the other then says where it is', async () => {
    const backend = importBackend({
      scan_for_import: {
        roots: [{ path: '/games', exists: true, found: 2 }],
        candidates: [candidate('Tinker'), candidate('Tinker', '/backup/Tinker')],
      },
    });
    renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Import 1 selected' }));
    const first = screen.getByText('/games/Tinker').closest('li')!;
    expect(await within(first).findByText('Imported')).toBeTruthy();
    const second = screen.getByText('/backup/Tinker').closest('li')!;
    expect(within(second).queryByText('Imported')).toBeNull();
    expect(within(second).getByText(/Tinker Tactics is already installed at/).textContent).toBe(
      'Tinker Tactics is already installed at /games/Tinker.',
    );
    expect((within(second).getByRole('button', { name: 'Import' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Import 0 selected' }) as HTMLButtonElement).disabled).toBe(true);
    expect(backend.callsOf('link_installed').map((call) => call.args!.path)).toEqual(['/games/Tinker']);
  });

  it('marks the folder that was imported even when a rescan reordered the rows meanwhile', async () => {
    const linked = deferred();
    const backend = importBackend({ link_installed: () => linked.promise });
    renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    await within(await screen.findByText('Tinker', { selector: 'strong' }).then((el) => el.closest('li')!)).findByText(/save files/);
    fireEvent.click(within(rowOf('Tinker')).getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(backend.callsOf('link_installed')).toHaveLength(1));
    backend.set({
      scan_for_import: { roots: [{ path: '/games', exists: true, found: 2 }], candidates: [candidate('Orchard'), candidate('Tinker')] },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Rescan my game folders' }));
    await waitFor(() => expect(document.querySelector('.import-row strong')?.textContent).toBe('Orchard'));
    linked.resolve({ gameId: 'g-tinker' });
    expect(await within(rowOf('Tinker')).findByText('Imported')).toBeTruthy();
    expect(within(rowOf('Orchard')).queryByText('Imported')).toBeNull();
  });

  it('shows a pre-selected game installed there already as installed, not imported, and sends no match for an empty scan', async () => {
    importBackend();
    const first = renderWithClient(<ImportDrawer installed={[installedGame('g-tinker', '/games/Tinker')]} onClose={() => undefined} />);
    const tinker = await screen.findByText('Tinker', { selector: 'strong' }).then((el) => el.closest('li')!);
    expect(await within(tinker).findByText('Installed')).toBeTruthy();
    expect(within(tinker).queryByText('Imported')).toBeNull();
    expect((screen.getByRole('button', { name: 'Import 0 selected' }) as HTMLButtonElement).disabled).toBe(true);
    first.unmount();

    const backend = importBackend({ scan_for_import: { roots: [{ path: '/games', exists: true, found: 0 }], candidates: [] } });
    renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    expect(await screen.findByText('No folders containing a Windows executable were found in the folders above.')).toBeTruthy();
    expect(backend.callsOf('api_post')).toHaveLength(0);
  });

  it('searches a picked folder alone, and keeps the last result when a scan fails', async () => {
    const backend = importBackend({ 'plugin:dialog|open': '/mnt/old' });
    renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    await screen.findByText('2 folders found');
    backend.fail('scan_for_import', 'Could not read /mnt/old: permission denied');
    fireEvent.click(screen.getByRole('button', { name: 'Search another folder…' }));
    expect((await screen.findByRole('alert')).textContent).toContain('permission denied');
    expect(backend.callsOf('scan_for_import')[1]!.args).toEqual({ roots: ['/mnt/old'] });
    expect(screen.getByText('2 folders found')).toBeTruthy();
  });

  it('shows how far a long scan has got while it runs, and only its own word', async () => {
    let answer!: (result: unknown) => void;
    const backend = importBackend({ scan_for_import: () => new Promise((resolve) => (answer = resolve)) });
    renderWithClient(<ImportDrawer installed={[]} onClose={() => undefined} />);
    const status = await screen.findByRole('status');
    expect(status.textContent).toBe('Looking for games…');
    await waitFor(() => expect(backend.listenerCount('scan://progress')).toBe(1));
    for (const [payload, text] of [
      [{ folder: '/games', folders: 1 }, '1 folder looked at, now /games'],
      [{ folder: '/games/Tinker', folders: 240 }, '240 folders looked at, now /games/Tinker'],
      [{ folder: 7, folders: 'many' }, '240 folders looked at, now /games/Tinker'],
    ] as const) {
      act(() => backend.emit('scan://progress', payload));
      expect(status.querySelector('.import-scanning-where')?.textContent).toBe(text);
    }
    act(() => answer({ roots: [{ path: '/games', exists: true, found: 2 }], candidates: [candidate('Tinker'), candidate('Orchard')] }));
    expect(await screen.findByText('2 folders found')).toBeTruthy();
    act(() => backend.emit('scan://progress', { folder: '/games/late', folders: 241 }));
    expect(screen.queryByText(/looked at/)).toBeNull();
  });
});
