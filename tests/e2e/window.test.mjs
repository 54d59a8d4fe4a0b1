// The real window: page, bridge, command table, policy and link opener together.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, captureScreen, launchClient, pageErrors } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-window-'));
// The web view's cache as an earlier version left it, open to everybody's reading.
const earlierCache = path.join(home, '.cache', 'io.quellmoor.desktop', 'webview');
// A data folder named relative to the working folder is none the client uses: the web
// view passes it over for ~/.local/share, as the save guard does when it keeps saves
// out of the web view's folders.
const relativeData = 'qm-e2e-relative-data';
let client;
before(async () => {
  mkdirSync(earlierCache, { recursive: true });
  chmodSync(earlierCache, 0o755);
  chmodSync(path.dirname(earlierCache), 0o755);
  client = await launchClient({ home, env: { XDG_DATA_HOME: relativeData } });
});
after(async () => {
  await client?.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(relativeData, { recursive: true, force: true });
});

test('the page renders on the application origin and is captured', async () => {
  const { wd } = client;
  await wd.waitFor(async () => (await wd.execute('return document.getElementById("root")?.childElementCount ?? 0')) > 0,
    { what: 'the page to render' });
  assert.match(await wd.url(), /^app:\/\/localhost\//);
  await new Promise((r) => setTimeout(r, 300));  // let the first frame reach the screen
  captureScreen(path.join(artifacts, 'window.png'));
  assert.ok(statSync(path.join(artifacts, 'window.png')).size > 1000);
});

test('the web view keeps its data and cache (image addresses with the session token) to the member, where the guard expects them', () => {
  const folders = [];
  for (const base of ['.local/share', '.cache']) {
    folders.push(path.join(home, base, 'io.quellmoor.desktop'), path.join(home, base, 'io.quellmoor.desktop', 'webview'));
  }
  for (const folder of folders) assert.equal((statSync(folder).mode & 0o777).toString(8), '700', folder);
  assert.equal(existsSync(path.join(relativeData, 'io.quellmoor.desktop')), false, 'a data folder in the working folder');
});

test('client_version answers through the bridge', async () => {
  assert.deepEqual(await client.wd.invoke('client_version'), { ok: true, value: '0.9.0' });
});

test('names are matched exactly and unknown ones are refused by the shell', async () => {
  assert.deepEqual(await client.wd.invoke('sign_In', { username: 'a', password: 'b' }),
    { ok: false, error: 'Command sign_In not found' });
});

test('plugin commands outside the grant are refused', async () => {
  assert.deepEqual(await client.wd.invoke('plugin:dialog|save', {}),
    { ok: false, error: 'Command plugin:dialog|save not allowed by ACL' });
  const granted = await client.wd.invoke('plugin:window|is_maximized');
  assert.equal(granted.ok, true);
  assert.equal(typeof granted.value, 'boolean');
});

test('the policy blocks inline script', async () => {
  const { wd } = client;
  const result = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    let violated = false;
    document.addEventListener('securitypolicyviolation', () => { violated = true; });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 200);`);
  assert.deepEqual(result, { ran: false, violated: true });
});

test('a _blank link to an http address goes to the opener and the window stays', async () => {
  const { wd, openerLog } = client;
  await wd.execute(`
    const a = document.createElement('a');
    a.href = 'http://example.com/news?id=1';
    a.target = '_blank';
    a.textContent = 'outside';
    a.id = 'qm-e2e-link';
    a.style = 'position:fixed;left:300px;top:300px;z-index:99999;font-size:30px';
    document.body.appendChild(a);`);
  await wd.click(await wd.find('#qm-e2e-link'));
  await wd.waitFor(() => existsSync(openerLog) && readFileSync(openerLog, 'utf8').includes('http://example.com/news?id=1'),
    { what: 'the opener to be called' });
  assert.match(await wd.url(), /^app:\/\/localhost\//);
  // A plain link in the same window goes to the browser too.
  await wd.execute(`const a = document.getElementById('qm-e2e-link'); a.removeAttribute('target'); a.href = 'https://example.com/away';`);
  await wd.click(await wd.find('#qm-e2e-link'));
  await wd.waitFor(() => readFileSync(openerLog, 'utf8').includes('https://example.com/away'),
    { what: 'the plain link to reach the opener' });
  // A script cannot move the window off the application origin either.
  await wd.execute(`location.href = 'https://example.com/elsewhere'`);
  await new Promise((r) => setTimeout(r, 500));
  assert.match(await wd.url(), /^app:\/\/localhost\//);
  assert.equal(await wd.execute('return typeof window.__QUELLMOOR__.invoke'), 'function');
});

test('reveal_item_in_dir shows only a file or folder that is on this computer', async () => {
  const { wd, openerLog, home } = client;
  const before = existsSync(openerLog) ? readFileSync(openerLog, 'utf8') : '';
  const file = path.join(home, 'shown.txt');
  writeFileSync(file, 'shown');
  const refused = { ok: false, error: 'Only a file or folder on this computer can be shown' };
  for (const p of ['https://example.com/a/b', 'file:///etc/passwd', 'mailto:a@example.com', 'shown.txt',
    path.join(home, 'missing', 'x.txt'), `${file}\u0000/elsewhere`])
    assert.deepEqual(await wd.invoke('plugin:opener|reveal_item_in_dir', { path: p }), refused, JSON.stringify(p));
  assert.deepEqual(await wd.invoke('plugin:opener|reveal_item_in_dir', { path: file }), { ok: true, value: null });
  const opened = readFileSync(openerLog, 'utf8').slice(before.length).split('\n').filter(Boolean);
  assert.deepEqual(opened, [`${home}/`], 'only the folder of the file shown reached the opener');
});

test('events reach the page listeners once the page is ready', async () => {
  const { wd } = client;
  const got = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    const q = window.__QUELLMOOR__;
    const stop = q.listen('test://echo', (payload) => { stop(); done(payload); });
    q.invoke('plugin:event|emit', { event: 'test://echo', payload: { n: 1, s: 'two' } });
    setTimeout(() => done('no event'), 3000);`);
  assert.deepEqual(got, { n: 1, s: 'two' });
});

test('the page wrote no error but the one violation provoked above', () => {
  assert.deepEqual(pageErrors(client.output, [/Refused to execute a script because its hash/]), []);
});
