// A member signs in against the fake archive and uses the frame of the application:
// notifications, window buttons under a window manager, screenshots at two sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifacts, captureScreen, pageErrors, signInThroughTheCard, startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

let server;
let client;
before(async () => ({ server, client } = await startArchiveAndClient()));
after(() => stopArchiveAndClient({ server, client }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function byLabel(wd, prefix) {
  return wd.waitFor(async () => {
    const id = await wd.execute(
      `const el = [...document.querySelectorAll('[aria-label]')].find((e) => e.getAttribute('aria-label').startsWith(arguments[0]));
       if (el) el.setAttribute('data-e2e', arguments[0]);
       return !!el;`, [prefix]);
    return id ? wd.find(`[data-e2e="${prefix}"]`) : null;
  }, { what: `an element labelled "${prefix}…"` });
}

test('signing in shows the frame of the application', async () => {
  const { wd } = client;
  await signInThroughTheCard(wd);
  const logins = (await server.requests()).filter((r) => r.path === '/api/auth/login');
  assert.equal(logins.length, 1);
  assert.equal(JSON.parse(logins[0].body).username, 'demo');
  await sleep(800);  // images and counts settle
  captureScreen(path.join(artifacts, 'shell-1200x800.png'));
});

test('notifications open, read-all and dismiss reach the server', async () => {
  const { wd } = client;
  const bell = await byLabel(wd, 'Notifications');
  const label = await wd.attribute(bell, 'aria-label');
  assert.match(label, /\(\d+ unread\)/);
  await wd.click(bell);
  await wd.waitFor(async () => (await server.requests()).some((r) => r.method === 'POST' && r.path === '/api/notifications/read-all'),
    { what: 'read-all to reach the server' });
  const dismiss = await byLabel(wd, 'Dismiss ');
  await wd.click(dismiss);
  await wd.waitFor(async () => (await server.requests()).some((r) => r.method === 'DELETE' && r.path.startsWith('/api/notifications/')),
    { what: 'the dismissal to reach the server' });
  captureScreen(path.join(artifacts, 'shell-notifications.png'));
});

// WebKitWebDriver's pointer click waits for the window to take the synthesised
// events; when the click itself maximises or minimises that window, the answer
// can stay away for good on a loaded machine. The page's own click runs the same
// handler and answers at once.
async function press(wd, label) {
  await byLabel(wd, label);
  await wd.execute('document.querySelector(`[data-e2e="${arguments[0]}"]`).click();', [label]);
}

test('the window buttons maximise, restore and minimise', async () => {
  const { wd } = client;
  const isMax = async () => (await wd.invoke('plugin:window|is_maximized')).value;
  assert.equal(await isMax(), false);
  await press(wd, 'Maximize');
  await wd.waitFor(isMax, { what: 'the window to be maximised' });
  await press(wd, 'Restore');
  await wd.waitFor(async () => !(await isMax()), { what: 'the window to be restored' });
  await wd.setWindowRect({ width: 900, height: 600 });
  await sleep(600);
  captureScreen(path.join(artifacts, 'shell-900x600.png'));
  const size = (await wd.invoke('plugin:window|inner_size')).value;
  assert.deepEqual([size.width, size.height], [900, 600]);
  await press(wd, 'Minimize');
  await wd.waitFor(async () => (await wd.invoke('plugin:window|is_minimized')).value, { what: 'the window to be minimised' });
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output), []);
});
