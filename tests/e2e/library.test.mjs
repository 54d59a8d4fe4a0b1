// The local library in the real window: two demo games are installed by the usual road,
// then the page's command layer lists the storage, scans the library, unlinks one game
// and links it back from the scan, opens its folder (the recording opener of the test
// build) and uninstalls the other; the sibling's folder stays as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { captureScreen, artifacts, pageErrors, signInThroughTheCard, startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-library-'));
let server;
let client;

before(async () => ({ server, client } = await startArchiveAndClient({ home })));
after(async () => {
  await stopArchiveAndClient({ server, client });
  rmSync(home, { recursive: true, force: true });
});

const installed = async (gameId) => (await client.call('list_installed')).find((g) => g.gameId === gameId);

test('the page lists, scans, links, opens and uninstalls through its command layer', async () => {
  const { wd } = client;
  await signInThroughTheCard(wd);
  for (const gameId of ['g-moss', 'g-kestrel'])
    assert.equal(await client.call('start_download', { gameId, destination: path.join(home, 'Downloads') }), null);
  const moss = await wd.waitFor(() => installed('g-moss'), { timeout: 60000, what: 'Moss Gardens to be installed' });
  const kestrel = await wd.waitFor(() => installed('g-kestrel'), { timeout: 60000, what: 'Kestrel Run to be installed' });
  const { installDir } = await client.call('get_settings');
  assert.equal(path.dirname(moss.installPath), installDir);
  assert.equal(path.dirname(kestrel.installPath), installDir, 'the two games are siblings');

  const locations = await client.call('list_storage_locations');
  assert.deepEqual(locations.map((l) => [l.path, l.is_default]), [[installDir, true]]);
  assert.ok(locations[0].total_bytes >= locations[0].available_bytes && locations[0].total_bytes > 0);
  const usage = await client.call('disk_usage');
  assert.equal(usage.total_bytes, locations[0].total_bytes);

  const scan = await client.call('scan_for_import');
  assert.deepEqual(scan.roots.map((r) => [r.path, r.exists]), [[installDir, true]]);
  const found = scan.candidates.find((c) => c.path === kestrel.installPath);
  assert.ok(found, JSON.stringify(scan.candidates));
  assert.equal(found.executable, kestrel.executable);

  assert.equal(await client.call('unlink_installed', { gameId: 'g-kestrel' }), null);
  assert.equal(await installed('g-kestrel'), undefined);
  assert.ok(existsSync(kestrel.installPath), 'unlinking keeps the files');
  const linked = await client.call('link_installed', { gameId: 'g-kestrel', title: 'Kestrel Run', path: found.path });
  assert.equal(linked.installPath, kestrel.installPath);
  assert.equal(linked.executable, kestrel.executable);

  assert.equal(await client.call('open_install_folder', { gameId: 'g-kestrel' }), null);
  await wd.waitFor(() => existsSync(client.openerLog) && readFileSync(client.openerLog, 'utf8').split('\n').includes(kestrel.installPath),
    { what: 'the folder to reach the opener' });

  const siblingBefore = readdirSync(kestrel.installPath, { recursive: true }).sort();
  assert.equal(await client.call('uninstall_game', { gameId: 'g-moss' }), null);
  assert.equal(existsSync(moss.installPath), false, 'the game folder is gone');
  assert.deepEqual(readdirSync(kestrel.installPath, { recursive: true }).sort(), siblingBefore);
  assert.deepEqual((await client.call('list_installed')).map((g) => g.gameId), ['g-kestrel']);

  const refused = await client.wd.invoke('link_installed', { gameId: 'g-all', title: 'All', path: installDir });
  assert.deepEqual(refused, { ok: false, error: `"${installDir}" is a library folder, not one game's folder` });
  captureScreen(path.join(artifacts, 'library-done.png'));
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
