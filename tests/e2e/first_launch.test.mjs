// The first launch of a Windows game, as a new member meets it: no Wine prefix yet, so the
// client makes its own (in its data folder, apart from the prefix the other Wine tests
// share) before the game starts, and answers the launch seconds or minutes later. The
// window goes on answering meanwhile. The game opens a window of its own, which it can
// only do where the prefix's Wine has the member's display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-first-launch-'));
const windowsProgram = process.env.QM_E2E_WINDOWS_PROGRAM;
const prefix = path.join(home, '.config', 'io.quellmoor.desktop', 'wine');
const harbor = path.join(home, 'Library', 'Harbor Lights');
const wineReady = Boolean(windowsProgram && existsSync(windowsProgram) && spawnSync('wine', ['--version']).status === 0);
let server;
let client;

before(async () => {
  server = await startFakeServer();
  client = await launchClient({
    home,
    // No WINEPREFIX: the client uses, and makes, its own.
    env: { QUELLMOOR_TEST_SERVER_URL: server.url, WINEPREFIX: undefined, WINEDEBUG: '-all' },
  });
});
after(async () => {
  if (client) {
    await client.call('stop_game').catch(() => {});
    await client.close();
  }
  await server?.stop();
  // Wine's server for the prefix outlives the client.
  if (existsSync(prefix)) spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore' });
  rmSync(home, { recursive: true, force: true });
});

test('the first launch of a Windows game makes the client\'s own prefix, then starts the game',
  { skip: wineReady ? false : 'Wine or the Windows test program is missing (built with the C++ tests)' }, async () => {
    const { wd } = client;
    await signInThroughTheCard(wd);
    mkdirSync(harbor, { recursive: true });
    copyFileSync(windowsProgram, path.join(harbor, 'Harbor.exe'));
    const linked = await client.call('link_installed', { gameId: 'g-harbor', title: 'Harbor Lights', path: harbor });
    assert.equal(linked.executable, path.join(harbor, 'Harbor.exe'));
    assert.equal(existsSync(prefix), false);

    // Started in the page and looked at later: making the prefix outlasts a WebDriver script.
    await wd.execute(`
      window.__qmLaunch = null;
      window.__QUELLMOOR__.invoke('launch_game', { gameId: 'g-harbor', args: '--window' }).then(
        (value) => { window.__qmLaunch = { ok: true, value }; },
        (e) => { window.__qmLaunch = { ok: false, error: e.message }; });`);
    assert.equal(await client.call('client_version'), '0.9.0');
    const launched = await wd.waitFor(() => wd.execute('return window.__qmLaunch'),
      { timeout: 300000, interval: 500, what: 'launch_game to answer' });
    assert.equal(launched.ok, true, `${launched.error}\nclient output:\n${client.output.join('').slice(-4000)}`);
    assert.equal(launched.value.gameId, 'g-harbor');
    // Wine writes the registry when the set-up's server has ended, which the game waited for.
    assert.ok(existsSync(path.join(prefix, 'system.reg')), 'the prefix was made and its set-up has ended');

    // The program writes probe.txt only once its window exists, and ends at once without one.
    const probe = path.join(harbor, 'probe.txt');
    const ended = async () => (await client.call('running_game')) === null;
    await wd.waitFor(async () => existsSync(probe) || (await ended()), { timeout: 120000, what: 'the Windows program to open its window or end' });
    assert.ok(existsSync(probe), `the game could not open its window\nclient output:\n${client.output.join('').slice(-4000)}`);
    assert.equal(readFileSync(probe, 'utf8').split(/\r?\n/)[1], '--window');
    assert.equal(await client.call('stop_game', { gameId: 'g-harbor' }), true);
    await wd.waitFor(ended, { timeout: 60000, what: 'the game to end' });
    assert.ok(existsSync(path.join(harbor, 'closed.txt')), 'the window was asked to close and the game closed it');
  });

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
