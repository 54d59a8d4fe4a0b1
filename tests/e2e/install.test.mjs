// The main road in the real window: a member signs in, a demo game is queued, the
// runner downloads it, the page's downloads list installs it through finish_install,
// and it shows as installed; a second game survives the program being killed mid-way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, captureScreen, launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-install-'));
let server;
let client;

before(async () => {
  server = await startFakeServer();
  client = await launch();
});
after(async () => {
  await client?.close();
  server?.stop();
  rmSync(home, { recursive: true, force: true });
});

function launch() {
  return launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
}

const installed = async (gameId) => (await client.call('list_installed')).find((g) => g.gameId === gameId);

test('a downloaded demo game is installed by the page and listed', async () => {
  const { wd } = client;
  await signInThroughTheCard(wd);
  const progress = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__qmProgress = [];
    window.__QUELLMOOR__.listen('download://progress', (p) => window.__qmProgress.push(p.status));
    done(true);`);
  assert.equal(progress, true);
  const games = path.join(home, 'Library');
  assert.equal(await client.call('start_download', { gameId: 'g-moss', destination: games }), null);
  const game = await wd.waitFor(() => installed('g-moss'), { timeout: 60000, what: 'Moss Gardens to be installed' });
  assert.ok(game.sizeBytes > 0);
  assert.ok(game.executable, 'the main executable was found');
  assert.ok(existsSync(game.installPath));
  const statuses = await wd.execute('return window.__qmProgress');
  assert.ok(statuses.includes('completed'), JSON.stringify(statuses));
  captureScreen(path.join(artifacts, 'install-done.png'));
});

test('a download interrupted by the end of the program continues at the next start', async () => {
  // The first chunk from the archive passes; every later one and every peer hangs, so
  // the program is surely killed mid-way.
  await server.control('POST', 'faults', [
    { path: '/api/download/g-paper/files', match: 'prefix', call: 2, times: 1000, action: { stallMs: null } },
    { path: '/peer/', match: 'prefix', action: { stallMs: null } },
  ]);
  assert.equal(await client.call('start_download', { gameId: 'g-paper', destination: path.join(home, 'Library') }), null);
  await client.wd.waitFor(async () => {
    const e = (await client.call('list_downloads')).find((d) => d.game_id === 'g-paper');
    return e && e.status === 'downloading' ? e : null;
  }, { timeout: 30000, what: 'g-paper to be under way' });
  await new Promise((r) => setTimeout(r, 1500));
  await client.close();  // SIGKILL: nothing is saved on the way out
  await server.control('DELETE', 'faults');
  client = await launch();
  const game = await client.wd.waitFor(() => installed('g-paper'), { timeout: 90000, what: 'Paper Kingdoms to be installed after the restart' });
  assert.ok(game.sizeBytes > 20 * 1024 * 1024);
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
