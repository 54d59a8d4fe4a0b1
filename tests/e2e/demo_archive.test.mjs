// The demo archive of scripts/run keeps its state between runs: a member who signed
// in stays signed in after both the archive and the client have been restarted, and
// what the member changed on the archive (the profile, notifications read) is still there. A taken port is said.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort, launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

const scratch = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-demo-'));
const home = path.join(scratch, 'home');
const stateDir = path.join(scratch, 'archive');
let port;
let server;
let client;
const seenErrors = [];

before(async () => { port = await freePort(); });
after(async () => {
  await client?.close();
  await server?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const startArchive = () => startFakeServer(['--fallback-port', '--state-dir', stateDir, '--no-peers'], { port });
const launch = () => launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: `http://127.0.0.1:${port}` } });
const frame = async (wd) => (await wd.findAll('nav[aria-label=Quellmoor]')).length === 1;

async function stopBoth() {
  seenErrors.push(...pageErrors(client.output));
  await client.close();
  client = null;
  await server.stop();
  server = null;
}

test('a member signs in and changes the profile on the demo archive', async () => {
  server = await startArchive();
  assert.equal(server.info.port, port);
  assert.equal(server.info.portTaken, null);
  client = await launch();
  await signInThroughTheCard(client.wd);
  const changed = await client.wd.invoke('api_patch', { path: '/profile', body: { bio: 'Kept between runs.' } });
  assert.equal(changed.ok, true, changed.error);
  const read = await client.wd.invoke('api_post', { path: '/notifications/read-all' });
  assert.equal(read.ok, true, read.error);
  await stopBoth();
});

test('after both restart, the member is still signed in and the profile is kept', async () => {
  server = await startArchive();
  client = await launch();
  const { wd } = client;
  await wd.waitFor(() => frame(wd), { what: 'the frame without signing in again' });
  assert.equal((await wd.invoke('current_session')).value.username, 'demo');
  const verified = await wd.invoke('verify_session');
  assert.equal(verified.ok, true, verified.error);
  const profile = await wd.invoke('api_get', { path: '/profile' });
  assert.equal(profile.value.bio, 'Kept between runs.');
  const notifications = await wd.invoke('api_get', { path: '/notifications?limit=15' });
  assert.equal(notifications.value.unreadCount, 0);
  assert.ok(notifications.value.items.length > 0);
  const logins = (await server.requests()).filter((r) => r.path === '/api/auth/login');
  assert.deepEqual(logins, []);
  await stopBoth();
});

test('when the port is taken the archive listens on another one and says which was taken', async () => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(port, '127.0.0.1', resolve));
  try {
    server = await startArchive();
    assert.equal(server.info.portTaken, port);
    assert.notEqual(server.info.port, port);
    const health = await server.control('GET', 'health');
    assert.equal(health.ok, true);
  } finally {
    await server?.stop();
    server = null;
    await new Promise((resolve) => blocker.close(resolve));
  }
});

test('the page wrote no error', () => {
  assert.deepEqual(seenErrors, []);
});
