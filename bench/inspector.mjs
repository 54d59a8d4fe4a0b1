// A client of the web inspector's protocol, which WebKit serves for a client started with
// `webInspector` (tests/e2e/harness.mjs). It does what the page itself cannot: force a full
// garbage collection and take a heap snapshot. What a collection frees was garbage; what
// the snapshot still holds is kept by the page.
import { createRequire } from 'node:module';
import { waitFor } from '../tests/e2e/webdriver.mjs';

// Node 20 has no WebSocket of its own; the fake archive's copy of `ws` serves.
const WebSocket = createRequire(new URL('../tests/server/package.json', import.meta.url))('ws');

export async function connectInspector(port) {
  // The inspector serves its listing before the page has a target in it, and a loaded
  // machine widens that gap: the page is waited for, as long as a page load may take.
  let listing;
  const listedPage = async () => {
    listing = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.text());
    return /socket\/\d+\/\d+\/WebPage/.exec(listing)?.[0];
  };
  const page = await waitFor(listedPage, { timeout: 120000, interval: 100, what: 'the web inspector to list the page' }).catch((e) => {
    throw new Error(`${e.message}; the listing: ${listing?.replace(/<style>[\s\S]*<\/style>/, '').slice(0, 2000)}`);
  });
  const ws = new WebSocket(`ws://127.0.0.1:${port}/${page}`, { maxPayload: 2 ** 30 });
  // The page's own target announces itself once connected; its commands and answers
  // travel wrapped in the connection's messages.
  let announced;
  const target = new Promise((resolve) => (announced = resolve));
  const waiting = new Map();
  const collectionWaiters = [];
  let nextId = 1;
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.method === 'Target.targetCreated') announced(message.params.targetInfo.targetId);
    if (message.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(message.params.message);
    if (inner.method === 'Heap.garbageCollected') {
      for (const resolve of collectionWaiters.splice(0)) resolve(inner.params.collection.type);
      return;
    }
    const answer = waiting.get(inner.id);
    if (!answer) return;
    waiting.delete(inner.id);
    if (inner.error) answer.reject(new Error(`${answer.method}: ${inner.error.message}`));
    else answer.resolve(inner.result);
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const targetId = await target;

  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { method, resolve, reject });
      const message = JSON.stringify({ id, method, params });
      ws.send(JSON.stringify({ id: nextId++, method: 'Target.sendMessageToTarget', params: { targetId, message } }));
    });

  // Tells of every collection from now on.
  await send('Heap.enable');

  return {
    // The kind of the next collection ("full", or "partial" for the young objects only).
    nextCollection: () => new Promise((resolve) => collectionWaiters.push(resolve)),
    collectGarbage: () => send('Heap.gc'),
    // Takes a snapshot (which collects first) and sums what it holds by constructor.
    async heap() {
      const { snapshotData } = await send('Heap.snapshot');
      return heapByConstructor(JSON.parse(snapshotData));
    },
    close: () => ws.close(),
  };
}

// A snapshot lists each cell as [id, size, class name index, flags].
function heapByConstructor(snapshot) {
  const byName = new Map();
  let bytes = 0;
  const { nodes, nodeClassNames } = snapshot;
  for (let i = 0; i < nodes.length; i += 4) {
    const name = nodeClassNames[nodes[i + 2]];
    const entry = byName.get(name) ?? { count: 0, bytes: 0 };
    entry.count += 1;
    entry.bytes += nodes[i + 1];
    bytes += nodes[i + 1];
    byName.set(name, entry);
  }
  return { bytes, cells: nodes.length / 4, byName };
}

/** The constructors whose cells grew most from `before` to `after`, by bytes. */
export function grownConstructors(before, after, count = 5) {
  const rows = [];
  for (const [name, now] of after.byName) {
    const then = before.byName.get(name) ?? { count: 0, bytes: 0 };
    if (now.bytes > then.bytes) rows.push({ name, cells: now.count - then.count, bytes: now.bytes - then.bytes });
  }
  return rows.sort((a, b) => b.bytes - a.bytes).slice(0, count);
}
