// The download commands through the real window's bridge, against the fake archive's
// demo packages and its peer hosts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

let server;
let client;

async function entry(gameId) {
  return (await client.call('list_downloads')).find((e) => e.game_id === gameId);
}

// Once the queue runner exists it may move an entry on by itself; these waits accept that.
async function waitForStatus(gameId, statuses) {
  return client.wd.waitFor(async () => {
    const e = await entry(gameId);
    return e && statuses.includes(e.status) ? e : null;
  }, { what: `${gameId} to be ${statuses.join(' or ')}` });
}

before(async () => {
  ({ server, client } = await startArchiveAndClient());
  await client.wd.waitFor(async () => (await client.wd.execute('return document.getElementById("root")?.childElementCount ?? 0')) > 0,
    { what: 'the page to render' });
});

after(() => stopArchiveAndClient({ server, client }));

test('a signed-in member queues a demo game and sees it listed', async () => {
  assert.equal(server.info.peers.length, 2);
  const user = await client.call('sign_in', { username: 'demo', password: 'demo' });
  assert.equal(user.username, 'demo');
  assert.equal(await client.call('start_download', { gameId: 'g-moss', destination: path.join(client.home, 'Games') }), null);
  const listed = await entry('g-moss');
  assert.equal(listed.title, 'Moss Gardens');
  assert.ok(['queued', 'downloading', 'completed'].includes(listed.status), listed.status);
  assert.equal(listed.files_total, 1);
  assert.ok(listed.total_bytes > 1000000);
});

test('the speed test measures the server and the peer hosts', async () => {
  const results = await client.call('test_download_sources', { gameId: 'g-moss' });
  assert.deepEqual(results.map((r) => [r.node_id, r.direct]), [[null, false], ['node-a', true], ['node-b', true]]);
  for (const r of results) {
    assert.equal(r.ok, true, `${r.label}: ${r.detail}`);
    assert.ok(r.bytes_per_second > 0 && r.latency_ms > 0);
  }
  assert.equal(results[0].label, 'Quellmoor server');
  assert.equal(results[1].label, 'Attic shelf');
  // The speed test reports with nothing delivered; the queue runner may report the same
  // game's download beside it.
  const reports = (await server.requests())
    .filter((r) => r.path === '/api/games/g-moss/sources/report')
    .map((r) => JSON.parse(r.body))
    .filter((b) => b.delivered.length === 0 && b.results.length === 3);
  assert.ok(reports.length >= 1);
  assert.deepEqual(reports.at(-1).results.map((r) => [r.nodeId, r.transport]),
    [[null, 'proxy'], ['node-a', 'direct'], ['node-b', 'direct']]);
});

test('pause, queue again, cancel and clear behave', async () => {
  assert.equal(await client.call('pause_download', { gameId: 'g-moss' }), true);
  await waitForStatus('g-moss', ['paused']);
  assert.equal(await client.call('pause_download', { gameId: 'g-unknown' }), false);

  // The package may be whole on disk by now, so queued again the runner would only
  // check it; its manifest is held, so the runner surely holds the entry when it is
  // cancelled, and a cancel that answers true must end it canceled either way.
  await server.control('POST', 'faults', [
    { path: '/api/games/g-moss/manifest', action: { passThrough: true, hold: 'moss manifest' } },
  ]);
  assert.equal(await client.call('start_download', { gameId: 'g-moss', destination: '/ignored' }), null);
  const again = await waitForStatus('g-moss', ['downloading']);
  assert.equal(again.destination.startsWith(path.join(client.home, 'Games')), true);

  assert.equal(await client.call('cancel_download', { gameId: 'g-moss', deleteFiles: true }), true);
  await server.control('POST', 'release', { name: 'moss manifest' });
  await waitForStatus('g-moss', ['canceled']);
  await server.control('DELETE', 'faults');
  // Clearing leaves an entry the runner still holds alone, so ask until it has let go.
  await client.wd.waitFor(async () => {
    assert.equal(await client.call('clear_download', { gameId: 'g-moss', deleteFiles: true }), null);
    return (await entry('g-moss')) === undefined;
  }, { what: 'g-moss to be cleared' });

  const refused = await client.wd.invoke('start_download', { gameId: 'g-lanterns' });
  assert.deepEqual(refused, { ok: false, error: 'That game has no download package yet.' });
});
