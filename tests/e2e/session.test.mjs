// Sessions across restarts and connectivity: a member signs in, changes a setting,
// restarts and is still signed in with the setting kept; the archive goes away and
// comes back; it comes back once more without the member's token, which ends the
// sign-in; the member signs in again and out, which leaves nothing of the token in the
// web view's folders. The page writes no error all along.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, captureScreen, launchClient, pageErrors, pressButton, signInThroughTheCard, startFakeServer } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-session-'));
let server;
let client;
const seenErrors = [];

before(async () => {
  server = await startFakeServer();
});
after(async () => {
  if (client) seenErrors.push(...pageErrors(client.output, [/Failed to load resource/]));
  await client?.close();
  await server?.stop();
  rmSync(home, { recursive: true, force: true });
});

const launch = () => launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
const sidebar = async (wd) => (await wd.findAll('nav[aria-label=Quellmoor]')).length === 1;

async function clickTryAgain(wd) {
  const retry = await wd.waitFor(async () => {
    const ok = await wd.execute(`const b = [...document.querySelectorAll('.offline-banner button')].find((x) => x.textContent.includes('Try again'));
      if (b) b.setAttribute('data-e2e', 'retry'); return !!b;`);
    return ok ? wd.find('[data-e2e=retry]') : null;
  }, { what: 'the Try again button' });
  await wd.click(retry);
}

// The test build's start-up timeline (read by bench/startup.sh): each step once, from
// the process's start to the first painted card or frame, which comes after the page
// said it was ready and had its first answer. The window's map notice comes from the X
// server on its own road, so on a loaded machine it can follow the painted page: the
// check waits for every step, not only for the last one it expects.
async function checkStartupTimeline(c, drawn) {
  const steps = ['process-start', 'window-shown', 'page-loaded', 'page-ready', 'first-answer', 'drawn'];
  const written = () => [...c.output.join('').matchAll(/^startup (\S+) /gm)].map((m) => m[1]);
  await c.wd.waitFor(async () => steps.every((step) => written().includes(step)), {
    what: 'every start-up stamp',
  });
  const stamps = {};
  for (const m of c.output.join('').matchAll(/^startup (\S+) ([\d.]+)(?: (\S+))?$/gm)) {
    assert.equal(stamps[m[1]], undefined, `${m[1]} written twice`);
    stamps[m[1]] = { at: Number(m[2]), detail: m[3] };
  }
  assert.deepEqual(Object.keys(stamps).sort(), [...steps].sort());
  for (const step of steps) assert.ok(stamps[step].at >= stamps['process-start'].at, `${step} before the process started`);
  assert.ok(stamps.drawn.at >= stamps['page-ready'].at && stamps.drawn.at >= stamps['first-answer'].at);
  assert.equal(stamps.drawn.detail, drawn);
}

async function restart() {
  // Failed loads are expected while the archive is away; everything else counts.
  seenErrors.push(...pageErrors(client.output, [/Failed to load resource/]));
  await client.close();
  client = await launch();
}

test('a member signs in and changes a setting', async () => {
  client = await launch();
  const { wd } = client;
  await checkStartupTimeline(client, 'card');
  await signInThroughTheCard(wd);
  const settings = (await wd.invoke('get_settings')).value;
  const changed = await wd.invoke('update_settings', { patch: { ...settings, libraryView: 'list', downloadConcurrency: 3 } });
  assert.equal(changed.ok, true, changed.error);
  assert.equal(changed.value.libraryView, 'list');
});

test('after a restart the member is still signed in and the setting is kept', async () => {
  await restart();
  const { wd } = client;
  await wd.waitFor(() => sidebar(wd), { what: 'the frame without signing in again' });
  await checkStartupTimeline(client, 'frame');
  const settings = (await wd.invoke('get_settings')).value;
  assert.equal(settings.libraryView, 'list');
  assert.equal(settings.downloadConcurrency, 3);
  assert.equal((await wd.invoke('current_session')).value.username, 'demo');
});

test('without the archive the page says so and answers from the cache', async () => {
  const { wd } = client;
  assert.equal((await wd.invoke('api_get', { path: '/home' })).ok, true);  // fills the cache
  // Every request to the archive now loses its connection, as if it were unplugged
  // (the archive keeps its sessions, so the member is still known when it returns).
  await server.control('POST', 'faults', { path: '/api', match: 'prefix', action: { close: true } });
  assert.equal((await wd.invoke('recheck_connection')).value, false);
  await wd.waitFor(async () => (await wd.findAll('.offline-banner')).length === 1, { what: 'the offline banner' });
  const cached = await wd.invoke('api_get', { path: '/home' });
  assert.equal(cached.ok, true, cached.error);
  const change = await wd.invoke('api_post', { path: '/requests', body: { title: 'X' } });
  assert.deepEqual(change, { ok: false, error: 'That needs a connection to the server.' });
  captureScreen(path.join(artifacts, 'session-offline.png'));
});

test('"Try again" brings the connection back once the archive returns', async () => {
  const { wd } = client;
  await server.control('DELETE', 'faults');
  await clickTryAgain(wd);
  await wd.waitFor(async () => (await wd.findAll('.offline-banner')).length === 0, { what: 'the banner to go' });
  assert.equal((await wd.invoke('connectivity')).value.online, true);
});

test('an archive that returns without the old sign-in ends it with a notice on the card', async () => {
  const { wd } = client;
  await server.control('POST', 'faults', { path: '/api', match: 'prefix', action: { close: true } });
  assert.equal((await wd.invoke('recheck_connection')).value, false);
  await wd.waitFor(async () => (await wd.findAll('.offline-banner')).length === 1, { what: 'the offline banner' });
  // The archive comes back without the member's token (as after losing its sessions).
  const sent = (await server.requests()).filter((r) => r.headers.authorization?.startsWith('Bearer ')).pop();
  assert.ok(sent, 'the client sent its token before');
  await server.control('POST', 'revoke', { token: sent.headers.authorization.slice('Bearer '.length) });
  await server.control('DELETE', 'faults');
  await clickTryAgain(wd);
  const notice = await wd.waitFor(async () => {
    const text = await wd.execute(`const a = document.querySelector('.signin [role=alert]'); return a ? a.textContent : null;`);
    return text || null;
  }, { what: 'the sign-in card with its notice' });
  assert.equal(notice, 'Your sign-in has expired. Sign in again.');
  assert.equal((await wd.invoke('current_session')).value, null);
  assert.equal((await wd.invoke('connectivity')).value.online, true);
  captureScreen(path.join(artifacts, 'session-expired.png'));

  await signInThroughTheCard(wd);
  assert.equal((await wd.findAll('.offline-banner')).length, 0);
  assert.equal((await wd.invoke('current_session')).value.username, 'demo');
});

// Every file below the web view's two folders that holds `text`.
const webViewFolders = [path.join(home, '.local/share/io.quellmoor.desktop/webview'), path.join(home, '.cache/io.quellmoor.desktop/webview')];
function webViewFilesHolding(text) {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && readFileSync(p).includes(text)) found.push(p);
    }
  };
  for (const folder of webViewFolders) if (existsSync(folder)) walk(folder);
  return found;
}

async function tokenOfImageAddresses(wd) {
  const address = (await wd.invoke('image_url', { path: '/media/covers/g-moss.svg' })).value;
  const token = new URL(address).searchParams.get('token');
  assert.ok(token, address);
  return token;
}

test('signing out in Settings leaves no file of the web view with the token, and the page goes on', async () => {
  const { wd } = client;
  const token = await tokenOfImageAddresses(wd);
  // The covers on the screen were loaded by addresses that carry the token.
  await wd.waitFor(async () => webViewFilesHolding(token).length > 0, { what: 'the web view to cache an image address' });
  // The page's own setting, which it keeps in local storage across runs.
  await wd.execute("localStorage.setItem('quellmoor.update.dismissed', '9.9.9')");

  await wd.execute("document.querySelector('.sidebar-foot .nav-item.user').click();");
  await wd.waitFor(() => wd.execute(
    `const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('Account'));
     if (tab) tab.click(); return !!tab;`), { what: 'the Account section' });
  await pressButton(wd, 'Sign out');
  await wd.waitFor(async () => (await wd.findAll('button[type=submit]')).length === 1, { what: 'the sign-in card' });
  assert.equal((await wd.invoke('current_session')).value, null);
  assert.deepEqual(webViewFilesHolding(token), []);
  assert.equal(await wd.execute("return localStorage.getItem('quellmoor.update.dismissed')"), '9.9.9');

  // The page works on: signed in again, its pictures load and are cached again.
  await signInThroughTheCard(wd);
  const next = await tokenOfImageAddresses(wd);
  await wd.waitFor(async () => webViewFilesHolding(next).length > 0, { what: 'the web view to cache an image address again' });
});

test('the page wrote no error', () => {
  seenErrors.push(...pageErrors(client.output, [/Failed to load resource/]));
  assert.deepEqual(seenErrors, []);
});
