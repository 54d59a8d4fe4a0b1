// Playing in the real window: the demo game is installed and launched through the page's
// command layer, shows as playing in the top bar, reports its session to the archive and
// is stopped from the playing chip; a Windows program starts through Wine the same way; a
// game gets the member's environment and opens what it hands to the desktop outside itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  artifacts, captureScreen, launchClient, pageErrors, processTree, signInThroughTheCard, startFakeServer,
} from './harness.mjs';
import { waitFor } from './webdriver.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-launch-'));
const windowsProgram = process.env.QM_E2E_WINDOWS_PROGRAM;
const winePrefix = process.env.QM_E2E_WINE_PREFIX;
const harbor = path.join(home, 'Library', 'Harbor Lights');
const paper = path.join(home, 'Library', 'Paper Kingdoms');
let server;
let client;

// A native game that notes the environment it was given, opens the archive's page on the
// desktop and ends.
const PAPER = `#!/bin/sh
cd "$(dirname "$0")" || exit 1
env > env.tmp && mv env.tmp env.txt
xdg-open https://example.org/paper-kingdoms
`;

// The games are registered as installed before the client starts, as a link of a folder
// would have left them: the Windows program, and the native game above.
function registerGames() {
  const record = (gameId, title, folder, executable) => ({
    gameId, title, installPath: folder, executable: path.join(folder, executable),
    sizeBytes: 0, installedAt: '2024-03-01T09:30:00+00:00', saveBaseSha256: null,
  });
  mkdirSync(paper, { recursive: true });
  writeFileSync(path.join(paper, 'paper.sh'), PAPER, { mode: 0o755 });
  const games = { 'g-paper': record('g-paper', 'Paper Kingdoms', paper, 'paper.sh') };
  if (wineReady) {
    mkdirSync(harbor, { recursive: true });
    copyFileSync(windowsProgram, path.join(harbor, 'Harbor.exe'));
    games['g-harbor'] = record('g-harbor', 'Harbor Lights', harbor, 'Harbor.exe');
  }
  const data = path.join(home, '.config', 'io.quellmoor.desktop');
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, 'installed.json'), JSON.stringify({ games }, null, 2));
}

const wineReady = Boolean(windowsProgram && winePrefix && existsSync(windowsProgram) && existsSync(path.join(winePrefix, 'system.reg')));

before(async () => {
  server = await startFakeServer();
  registerGames();
  client = await launchClient({
    home,
    env: {
      QUELLMOOR_TEST_SERVER_URL: server.url,
      // A heartbeat every 2 s instead of every minute (test builds only).
      QUELLMOOR_TEST_HEARTBEAT_SECONDS: '2',
      ...(wineReady ? { WINEPREFIX: winePrefix, WINEDEBUG: '-all' } : {}),
    },
  });
});
after(async () => {
  // A game runs in a process group of its own and would outlive the client.
  if (client) {
    await client.call('stop_game').catch(() => {});
    await client.wd.waitFor(async () => (await client.call('running_game')) === null, { timeout: 20000, what: 'no game to run' }).catch(() => {});
    await client.close();
  }
  server?.stop();
  rmSync(home, { recursive: true, force: true });
});

async function listenToPlay() {
  await client.wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__qmPlay = [];
    for (const name of ['play://tick', 'play://stopping', 'play://ended'])
      window.__QUELLMOOR__.listen(name, (payload) => window.__qmPlay.push({ name, payload }));
    done(true);`);
}
const playEvents = () => client.wd.execute('return window.__qmPlay');

async function setMinimizeOnLaunch(on) {
  const settings = await client.call('get_settings');
  await client.call('update_settings', { patch: { ...settings, minimizeOnLaunch: on } });
}

async function launch(gameId, args) {
  const running = await client.call('launch_game', args ? { gameId, args } : { gameId });
  assert.equal(running.gameId, gameId);
  assert.equal(running.seconds, 0);
  return running;
}

// The chip shows once the page looks at the running game again (every 20 s).
async function chipReading(text) {
  const { wd } = client;
  return wd.waitFor(async () => {
    const chips = await wd.findAll('button.playing-chip');
    if (chips.length !== 1) return null;
    const label = await wd.execute("return document.querySelector('button.playing-chip .playing-chip-label')?.textContent");
    return label === text ? chips[0] : null;
  }, { timeout: 30000, what: `the playing chip to read "${text}"` });
}

async function stopFromTheChip(title) {
  const { wd } = client;
  const chip = await chipReading(`Playing ${title}`);
  assert.equal(await wd.attribute(chip, 'title'), `Stop ${title}`);
  await wd.click(chip);
  const ended = await wd.waitFor(async () => (await playEvents()).find((e) => e.name === 'play://ended'), { timeout: 30000, what: 'play://ended' });
  await wd.waitFor(async () => (await wd.findAll('button.playing-chip')).length === 0, { timeout: 30000, what: 'the chip to go' });
  return ended.payload;
}

test('the demo game plays, reports its session and stops from the playing chip', async () => {
  const { wd } = client;
  await signInThroughTheCard(wd);
  await listenToPlay();
  await client.call('start_download', { gameId: 'g-kestrel', destination: path.join(home, 'Library') });
  await wd.waitFor(async () => (await client.call('list_installed')).find((g) => g.gameId === 'g-kestrel'), { timeout: 60000, what: 'Kestrel Run to be installed' });

  // The window stays up here; minimising on launch has a test of its own below.
  await setMinimizeOnLaunch(false);
  const running = await launch('g-kestrel');
  await chipReading('Playing Kestrel Run');
  // The running game's time moves with the heartbeats.
  await wd.waitFor(async () => (await client.call('running_game'))?.seconds >= 2, { timeout: 30000, what: 'a heartbeat to reach the running game' });
  captureScreen(path.join(artifacts, 'launch-playing.png'));

  const ended = await stopFromTheChip('Kestrel Run');
  assert.equal(ended.gameId, 'g-kestrel');
  assert.ok(ended.seconds >= 2, JSON.stringify(ended));
  const names = (await playEvents()).map((e) => e.name);
  assert.ok(names.includes('play://tick'), names.join());
  assert.ok(names.indexOf('play://stopping') < names.indexOf('play://ended'), names.join());
  assert.equal(await client.call('running_game'), null);

  // What the archive heard: the start, a heartbeat or more, and one end with the time.
  const log = await server.requests();
  const session = `/api/play/sessions/${running.sessionId}`;
  assert.deepEqual(JSON.parse(log.find((r) => r.method === 'POST' && r.path === '/api/play/sessions').body),
    { gameId: 'g-kestrel', shareActivity: true });
  assert.ok(log.some((r) => r.path === `${session}/heartbeat`));
  const ends = log.filter((r) => r.path === `${session}/end`);
  assert.equal(ends.length, 1);
  assert.deepEqual(JSON.parse(ends[0].body), { seconds: ended.seconds });
  const record = (await client.call('api_get', { path: '/play/sessions' })).find((s) => s.id === running.sessionId);
  assert.equal(record.seconds, ended.seconds);
  assert.ok(record.heartbeats.length >= 1);
  captureScreen(path.join(artifacts, 'launch-stopped.png'));
});

test('a game gets the member\'s environment and opens what it hands to the desktop outside itself', async () => {
  const { wd } = client;
  await wd.execute('window.__qmPlay = []');
  await launch('g-paper');
  const envFile = path.join(paper, 'env.txt');
  await waitFor(() => existsSync(envFile), { timeout: 60000, what: 'the game to note its environment' });
  const given = readFileSync(envFile, 'utf8').split('\n');
  assert.deepEqual(given.filter((l) => l.startsWith('JSC_')), [], 'the client\'s own script-engine setting reached the game');
  // The client's opener is the test build's, which notes what it opens.
  await waitFor(() => existsSync(client.openerLog) && readFileSync(client.openerLog, 'utf8').split('\n').includes('https://example.org/paper-kingdoms'),
    { timeout: 60000, what: 'the client to open the address the game handed to the desktop' });
  await wd.waitFor(async () => (await playEvents()).some((e) => e.name === 'play://ended'), { timeout: 60000, what: 'play://ended' });
});

test('a Windows program starts through Wine and stops from the chip', { skip: wineReady ? false : 'the Wine prefix or the Windows test program is missing (built with the C++ tests)' }, async () => {
  await client.wd.execute('window.__qmPlay = []');
  await launch('g-harbor', '--wait "two words"');
  // It writes what it saw once it runs under Wine.
  const probe = path.join(harbor, 'probe.txt');
  await client.wd.waitFor(async () => existsSync(probe), { timeout: 120000, what: 'the Windows program to run' });
  assert.deepEqual(readFileSync(probe, 'utf8').split(/\r?\n/).slice(1, 3), ['--wait', 'two words']);
  captureScreen(path.join(artifacts, 'launch-wine-playing.png'));
  const ended = await stopFromTheChip('Harbor Lights');
  assert.equal(ended.gameId, 'g-harbor');
  captureScreen(path.join(artifacts, 'launch-wine-stopped.png'));
});

test('launching minimises the window when the setting asks', async () => {
  const { wd } = client;
  await setMinimizeOnLaunch(true);
  await wd.execute('window.__qmPlay = []');
  await launch('g-kestrel');
  await wd.waitFor(async () => (await wd.invoke('plugin:window|is_minimized')).value, { what: 'the window to be minimised' });
  assert.equal(await client.call('stop_game', { gameId: 'g-kestrel' }), true);
  await wd.waitFor(async () => (await playEvents()).some((e) => e.name === 'play://ended'), { timeout: 30000, what: 'play://ended' });
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});

// The harness's own clean-up, last, as it ends the client: a game left running by a test
// that failed before its Stop holds the client's output, and this test process with it.
test('closing a test client ends the game it started', async () => {
  await launch('g-kestrel');
  const game = await waitFor(() => processTree(client.pid).find((p) => p.name === 'KestrelRun.exe'), { what: 'the game\'s process' });
  await client.close();
  client = null;
  const gone = () => {
    try {
      return readFileSync(`/proc/${game.pid}/stat`, 'utf8').split(') ')[1][0] === 'Z';
    } catch {
      return true;
    }
  };
  await waitFor(gone, { timeout: 10000, what: `the game (${game.pid}) to end` });
});
