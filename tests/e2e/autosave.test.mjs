// Saves and achievements follow a play without a button: the demo game writes its save
// and its progress while it runs; when it is stopped the page uploads the save, reads
// the progress by the archive's rules (a text rule's pattern runs in the page's worker) and
// reports what it unlocked, and the archive's push of each new achievement shows as a toast.
// A run belongs to the member who started it: after a switch to another member nothing of
// it goes into that member's account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, captureScreen, launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-autosave-'));
const saveFile = path.join(home, 'Documents', 'My Games', 'Moss Gardens', 'Saves', 'garden1.sav');
let server;
let client;

before(async () => {
  server = await startFakeServer();
  // The desktop names a Documents folder, as a signed-in desktop session does.
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  client = await launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
});
after(async () => {
  // A game runs in a process group of its own and would outlive the client.
  if (client) {
    await client.call('stop_game').catch(() => {});
    await client.close();
  }
  await server?.stop();
  rmSync(home, { recursive: true, force: true });
});

const logged = async (method, p) => (await server.requests()).filter((r) => r.method === method && r.path === p);

// The page acts for a run once it knows who started it; a launch from the page itself
// says so in its answer, one from here shows once the page sees the game running.
async function pageSeesTheRun(wd) {
  await wd.waitFor(async () => (await wd.findAll('button.playing-chip')).length === 1,
    { timeout: 30000, what: 'the page to see the game running' });
}

test('a stopped game’s save goes up, and its achievements are reported and shown', async () => {
  const { wd } = client;
  await signInThroughTheCard(wd);
  assert.equal(await client.call('start_download', { gameId: 'g-moss', destination: path.join(home, 'Library') }), null);
  const installed = await wd.waitFor(async () => (await client.call('list_installed')).find((g) => g.gameId === 'g-moss'),
    { timeout: 60000, what: 'Moss Gardens to be installed' });
  // The game keeps its saves in Documents, which the member has allowed it.
  await client.call('allow_save_folder', { gameId: 'g-moss', folder: path.dirname(saveFile) });

  // The window stays up, so the toast can be seen on the screen.
  const settings = await client.call('get_settings');
  await client.call('update_settings', { patch: { ...settings, minimizeOnLaunch: false } });
  await client.call('launch_game', { gameId: 'g-moss' });
  await pageSeesTheRun(wd);
  // The game writes its save and its progress as it starts; the play ends when it is stopped.
  const progress = path.join(installed.installPath, 'moss.log');
  await wd.waitFor(() => existsSync(saveFile) && existsSync(progress), { timeout: 30000, what: 'the game to write its files' });
  await client.call('stop_game', { gameId: 'g-moss' });

  const [report] = await wd.waitFor(async () => {
    const found = await logged('POST', '/api/games/g-moss/achievements/report');
    return found.length ? found : null;
  }, { timeout: 30000, what: 'the achievement report' });
  assert.deepEqual(JSON.parse(report.body), { keys: ['g-moss-a1', 'g-moss-a2', 'g-moss-a3'] });

  // The archive announces each new achievement; the toast shows the latest.
  const toast = await wd.waitFor(async () => {
    const [el] = await wd.findAll('.toast');
    const text = el ? await wd.text(el) : '';
    return text.includes('Sealed with care') ? text : null;
  }, { what: 'the achievement toast' });
  assert.match(toast, /Achievement unlocked/);
  captureScreen(path.join(artifacts, 'autosave-achievement-toast.png'));

  // The upload comes 3 s after the end of play, and only because this machine is ahead.
  const [upload] = await wd.waitFor(async () => {
    const found = await logged('POST', '/api/saves');
    return found.length ? found : null;
  }, { timeout: 30000, what: 'the save upload' });
  assert.match(upload.query, /(^|&)gameId=g-moss(&|$)/);
  const rule = (await client.call('api_get', { path: '/games/g-moss/rules' })).save[0];
  const status = await client.call('save_status', { gameId: 'g-moss', rule });
  assert.equal(status.remote.state, 'in-sync');
  assert.equal(status.local.fileCount, 1);

  assert.deepEqual(pageErrors(client.output), []);
});

test('a run another member started puts nothing into the account of the member signed in at its end', async () => {
  const { wd } = client;
  // The catch-up at the next sign-in uploads for whoever signs in; it is not this run's.
  const settings = await client.call('get_settings');
  await client.call('update_settings', { patch: { ...settings, autoSyncOnStart: false } });
  await client.call('launch_game', { gameId: 'g-moss' });
  await pageSeesTheRun(wd);

  // Demo leaves while the game runs and guest signs in.
  await client.call('sign_out');
  await wd.execute('location.reload()');
  await signInThroughTheCard(wd, 'guest', 'guest');
  await pageSeesTheRun(wd);
  const before = (await server.requests()).length;
  await client.call('stop_game', { gameId: 'g-moss' });

  const dropped = ['quellmoor: the save of g-moss was not uploaded: another member started that run',
    'quellmoor: the achievements of g-moss were not reported: another member started that run'];
  await wd.waitFor(() => dropped.every((line) => client.output.join('').includes(line)),
    { timeout: 30000, what: 'the page to drop the upload and the report' });
  const after = (await server.requests()).slice(before);
  assert.deepEqual(after.filter((r) => r.method === 'POST' && (r.path === '/api/saves' || r.path.endsWith('/achievements/report'))), []);
  assert.deepEqual(pageErrors(client.output), []);
});
