// Cloud saves in the real window: the demo game's save goes up, changes on this machine,
// goes up again, and the older version comes back through the page's command layer,
// with the files and the recorded save base as they were.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-saves-'));
const saves = path.join(home, 'Documents', 'My Games', 'Moss Gardens', 'Saves');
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
  await client?.close();
  server?.stop();
  rmSync(home, { recursive: true, force: true });
});

function write(files) {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(saves, name)), { recursive: true });
    writeFileSync(path.join(saves, name), text);
  }
}

// Every file below `dir` as name -> text.
function tree(dir, prefix = '') {
  const out = {};
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const name = prefix + e.name;
    if (e.isDirectory()) Object.assign(out, tree(path.join(dir, e.name), `${name}/`));
    else out[name] = readFileSync(path.join(dir, e.name), 'utf8');
  }
  return out;
}

// The content digest as the client defines it: path, a 0 byte, contents, in byte order.
function digest(files) {
  const hash = crypto.createHash('sha256');
  for (const name of Object.keys(files).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) {
    hash.update(name).update(Buffer.alloc(1)).update(files[name]);
  }
  return hash.digest('hex');
}

const saveBase = async () => (await client.call('list_installed')).find((g) => g.gameId === 'g-moss')?.saveBaseSha256;

test('a save is uploaded, changed, and an older version restored', async () => {
  const { wd } = client;
  await signInThroughTheCard(wd);
  assert.equal(await client.call('start_download', { gameId: 'g-moss', destination: path.join(home, 'Library') }), null);
  await wd.waitFor(async () => (await client.call('list_installed')).some((g) => g.gameId === 'g-moss'),
    { timeout: 60000, what: 'Moss Gardens to be installed' });
  const rules = await client.call('api_get', { path: '/games/g-moss/rules' });
  const rule = rules.save[0];
  assert.equal(rule.pathTemplate, '{documents}/My Games/Moss Gardens/Saves');

  const first = { 'garden1.sav': 'three jars of moss', 'profile/options.ini': 'music=on' };
  write({ ...first, 'autosave.tmp': 'left out by the rule' });
  // Documents are the member's: nothing there is read or sent before the member allows it.
  let status = await client.call('save_status', { gameId: 'g-moss', rule });
  assert.deepEqual(status, {
    remote: null,
    local: null,
    approval: { folder: saves, display: '~/Documents/My Games/Moss Gardens/Saves', allowed: false },
  });
  assert.deepEqual((await server.requests()).filter((r) => r.path.startsWith('/api/saves')), []);
  assert.equal(await client.call('allow_save_folder', { gameId: 'g-moss', folder: saves }), null);
  status = await client.call('save_status', { gameId: 'g-moss', rule });
  assert.equal(status.remote.state, 'no-remote');
  assert.equal(status.local.fileCount, 2);
  assert.equal(status.local.sha256, digest(first));

  const uploaded = await client.call('push_save', { gameId: 'g-moss', rule, force: false });
  assert.equal(await saveBase(), digest(first));
  assert.equal((await client.call('save_status', { gameId: 'g-moss', rule })).remote.state, 'in-sync');

  const second = { 'garden1.sav': 'seven jars of moss', 'garden2.sav': 'a terrarium', 'profile/options.ini': 'music=on' };
  write(second);
  assert.equal((await client.call('save_status', { gameId: 'g-moss', rule })).remote.state, 'local-newer');
  await client.call('push_save', { gameId: 'g-moss', rule, force: false });
  assert.equal(await saveBase(), digest(second));

  const [slot] = await client.call('api_get', { path: '/saves/slots?gameId=g-moss' });
  assert.equal(slot.slotId, uploaded.slotId);
  const older = slot.versions.find((v) => v.contentSha256 === digest(first));
  assert.ok(older, JSON.stringify(slot.versions));
  const folder = await client.call('pull_save', { gameId: 'g-moss', rule, slotId: slot.slotId, versionId: older.versionId });
  assert.equal(folder, saves);

  assert.deepEqual(tree(saves), first);
  assert.deepEqual(tree(`${saves}.quellmoor-backup`), { ...second, 'autosave.tmp': 'left out by the rule' });
  assert.equal(await saveBase(), digest(first));
  status = await client.call('save_status', { gameId: 'g-moss', rule });
  assert.equal(status.remote.state, 'remote-newer');
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
