// Drives bench/memory.sh through the end-to-end harness: a fresh archive and client, a
// sign-in, then WALKS walks through every screen. After each walk the page makes litter
// until the script engine collects by its own rule, and once the processes have come to
// rest the resident memory of the client and its web processes is read from /proc (less
// the X server's drawing pool, shown beside it). The last walk may hold at most 2 % more
// than the second (the first fills the caches): a growth past that fails the run. After
// the first and the last walk the web inspector forces a full collection and counts the
// page's JavaScript objects by constructor, which tells garbage (what the collection
// frees) from what the page keeps.
import { readFileSync } from 'node:fs';
import { launchClient, processTree, signInThroughTheCard, startFakeServer } from '../tests/e2e/harness.mjs';
import { connectInspector, grownConstructors } from './inspector.mjs';

const walks = Math.max(1, Number(process.argv[2] ?? 8));
const BASE_WALK = 2;
const GROWTH_LIMIT = 0.02;

// Helpers the page keeps for the walk: `settle` waits until nothing is loading and the
// pictures in view have arrived (at most 15 s), `press` clicks the first element of a
// selector (whose text starts with `text`, when given) and settles.
const HELPERS = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const inView = (el) => {
    const box = el.getBoundingClientRect();
    return box.bottom > 0 && box.right > 0 && box.top < innerHeight && box.left < innerWidth && box.width > 0;
  };
  const busy = () =>
    document.querySelector('.skeleton, [role=status] .spin') !== null ||
    [...document.images].some((img) => inView(img) && !img.complete);
  const settle = async () => {
    const until = performance.now() + 15000;
    for (let calm = 0; calm < 8 && performance.now() < until; ) {
      await frame();
      calm = busy() ? 0 : calm + 1;
    }
  };
  const find = (selector, text) =>
    [...document.querySelectorAll(selector)].find((el) => text == null || el.textContent.trim().startsWith(text));
  window.__walk = {
    settle,
    find,
    async press(selector, text) {
      const el = find(selector, text);
      if (!el) return false;
      el.click();
      await settle();
      return true;
    },
    async pressAll(selector) {
      const all = [...document.querySelectorAll(selector)];
      for (const el of all) {
        el.click();
        await settle();
      }
      return all.length;
    },
    // One screen further down the scroll area; false once at its end (it then goes back up).
    async scrollOn() {
      const area = document.querySelector('.scroll');
      const next = area.scrollTop + area.clientHeight;
      if (next >= area.scrollHeight - 1 || area.scrollTop + area.clientHeight >= area.scrollHeight - 1) {
        area.scrollTop = 0;
        await settle();
        return false;
      }
      area.scrollTop = next;
      await settle();
      return true;
    },
    async closeOverlays() {
      for (let i = 0; i < 3; i += 1) {
        const close = document.querySelector('[role=dialog] [aria-label=Close], aside.drawer [aria-label=Close]');
        if (!close) return;
        close.click();
        await settle();
      }
    },
  };`;

// Runs one helper in the page and answers its value; each call stays well inside the
// driver's limits.
async function step(wd, call, args = []) {
  const r = await wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.resolve(${call}).then((value) => done({ value }), (e) => done({ error: String(e) }));`,
    args,
  );
  if (r.error) throw new Error(`${call}: ${r.error}`);
  return r.value;
}

const TABS = ['Home', 'Library', 'Store', 'Requests', 'News', 'Social', 'Messages', 'Settings'];
const TAB = 'nav[aria-label=Quellmoor] .nav-item';

// One walk: every tab, its scroll area moved to the end a screen at a time (windowed
// lists draw all their rows, lazy pictures load), and the overlays that hold the most:
// a game's drawer and its media viewer, the import, downloads and profile drawers,
// every view of Social, every conversation and every settings section.
async function walk(wd) {
  const press = (selector, text) => step(wd, '__walk.press(arguments[0], arguments[1])', [selector, text]);
  const must = async (selector, text) => {
    if (!(await press(selector, text))) throw new Error(`nothing to press: ${selector} ${text ?? ''}`);
  };
  const close = () => step(wd, '__walk.closeOverlays()');
  for (const label of TABS) {
    await must(TAB, label);
    while (await step(wd, '__walk.scrollOn()'));
  }
  await must(TAB, 'Library');
  await must('.game-card button');
  await press('.screenshot-thumb');
  await close();
  await must('.toolbar button', 'Import');
  await close();
  await must('.sidebar .nav-item', 'Downloads');
  await close();
  if (await press('.rail-friend')) await close();
  await must(TAB, 'Social');
  for (const view of ['Friends', 'Members', 'Feed']) await must('[aria-label="Social views"] [role=tab]', view);
  await must(TAB, 'Messages');
  await step(wd, '__walk.pressAll(arguments[0])', ['.conversation-row']);
  await must(TAB, 'Settings');
  await step(wd, '__walk.pressAll(arguments[0])', ['[aria-label="Settings sections"] [role=tab]']);
  await must(TAB, 'Home');
}

// The figure in kB on the line of `file` that starts with `key`.
const kibIn = (file, key) => {
  const line = readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith(key));
  return line ? Number(line.split(/\s+/)[1]) : 0;
};

const rssKiB = (pid) => kibIn(`/proc/${pid}/status`, 'VmRSS:');
// The proportional share of each page (shared library pages split among the processes
// that map them): the sum of the resident figures counts the libraries the client, the
// web and the network process share once in each of them.
const pssKiB = (pid) => kibIn(`/proc/${pid}/smaps_rollup`, 'Pss:');

// The resident part of the System V shared memory a process has attached: in the client,
// the pool through which cairo hands the window's pictures to the X server. The window
// touches more of its 32 MB as it draws and now and then starts a fresh one, so its share
// swings by up to 30 MB between two readings, as a pool of the X server's that grows
// with no walk; the rule leaves it out and the readings show it.
function drawingPoolKiB(pid) {
  let kib = 0;
  let inPool = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inPool = /\/SYSV[0-9a-f]{8}\b/.test(line);
    else if (inPool && line.startsWith('Rss:')) kib += Number(line.split(/\s+/)[1]);
  }
  return kib;
}

// The client and its web processes: the first process named quellmoor below the launch,
// and everything below it (WebKit's web and network processes).
function clientProcesses(root) {
  const client = processTree(root).find((p) => p.name === 'quellmoor');
  if (!client) throw new Error('the client process is not running');
  return [client, ...processTree(client.pid)];
}

function reading(root) {
  const parts = clientProcesses(root).map((p) => ({ ...p, kib: rssKiB(p.pid), pss: pssKiB(p.pid), pool: drawingPoolKiB(p.pid) }));
  const sum = (key) => parts.reduce((total, p) => total + p[key], 0);
  const total = sum('kib');
  const pool = sum('pool');
  return { total, pool, held: total - pool, shared: sum('pss'), parts };
}

const mb = (kib) => `${(kib / 1024).toFixed(1)} MB`;
const percent = (x) => `${x >= 0 ? '+' : ''}${(x * 100).toFixed(1)} %`;

// Short-lived objects, about 2 MB of them, dropped at once.
const LITTER = 'const litter = []; for (let i = 0; i < 50000; i += 1) litter.push({ i }); return litter.length;';

// Between two collections the heap holds whatever the page dropped since the last one,
// up to the engine's allowance of some 30 MB, so a reading taken at any moment lands
// anywhere in that range. Litter is made in the page until the engine collects by its
// own rule (its young objects only, or everything, as it chooses): every reading then
// stands at the same point of the collector's cycle, and what the engine's rule leaves
// behind shows. Answers the kind of that collection.
async function engineCollects(wd, inspector) {
  let kind = null;
  inspector.nextCollection().then((k) => (kind = k));
  for (let i = 0; i < 500 && kind === null; i += 1) await wd.execute(LITTER);
  if (kind === null) throw new Error('the engine did not collect after 1 GB of litter');
  return kind;
}

// A reading once the processes have come to rest: every half second until four readings
// in a row lie within 1 MB of each other, for at most 20 s.
async function restingReading(root) {
  const started = Date.now();
  const recent = [];
  for (;;) {
    recent.push(reading(root));
    if (recent.length > 4) recent.shift();
    const held = recent.map((r) => r.held);
    const calm = recent.length === 4 && Math.max(...held) - Math.min(...held) <= 1024;
    if (calm || Date.now() - started >= 20000) return { ...recent.at(-1), rested: (Date.now() - started) / 1000, calm };
    await new Promise((r) => setTimeout(r, 500));
  }
}

const describe = (r) => {
  const parts = r.parts.map((p) => `${p.name} ${mb(p.kib)}`).join(', ');
  return `${mb(r.held)} resident and ${mb(r.pool)} of the X server's drawing pool (${parts}; ${mb(r.shared)} in all with shared pages counted once)`;
};

// A full collection, then the resident memory at rest and what the JavaScript heap still holds.
async function collected(inspector, root, before) {
  await inspector.collectGarbage();
  const after = await restingReading(root);
  const heap = await inspector.heap();
  console.log(`  a forced full collection frees ${mb(before.held - after.held)} more garbage, leaving ${mb(after.held)}; the JavaScript heap holds ${mb(heap.bytes / 1024)} in ${heap.cells} cells`);
  return heap;
}

const server = await startFakeServer();
const client = await launchClient({ env: { QUELLMOOR_TEST_SERVER_URL: server.url }, webInspector: true });
const readings = [];
const heaps = [];
let inspector;
try {
  inspector = await connectInspector(client.inspectorPort);
  await signInThroughTheCard(client.wd);
  await client.wd.execute(HELPERS);
  await step(client.wd, '__walk.settle()');
  console.log(`after signing in, on Home: ${mb(reading(client.pid).held)} resident`);
  for (let i = 0; i < walks; i += 1) {
    const started = Date.now();
    await walk(client.wd);
    const walked = (Date.now() - started) / 1000;
    const kind = await engineCollects(client.wd, inspector);
    const now = await restingReading(client.pid);
    readings.push(now);
    // What the page itself holds, so a growth of the processes can be told from one of the page.
    const elements = await client.wd.execute("return document.getElementsByTagName('*').length");
    const rest = now.calm ? `${now.rested.toFixed(1)} s to rest` : `not at rest after ${now.rested.toFixed(0)} s`;
    console.log(`after walk ${i + 1} (${walked.toFixed(1)} s; the engine's next collection: ${kind}; ${rest}): ${describe(now)}; the page has ${elements} elements`);
    // The collection after the first walk frees its garbage before the second walk's
    // reading, which only makes the rule stricter.
    if (i === 0 || i === walks - 1) heaps.push(await collected(inspector, client.pid, now));
  }
} finally {
  inspector?.close();
  await client.close();
  await server.stop();
}

if (heaps.length === 2) {
  const [first, last] = heaps;
  const grown = grownConstructors(first, last)
    .map((g) => `${g.name} ${g.cells >= 0 ? '+' : ''}${g.cells} (+${(g.bytes / 1024).toFixed(0)} kB)`)
    .join(', ');
  console.log(`JavaScript heap after a full collection: ${mb(first.bytes / 1024)} after walk 1, ${mb(last.bytes / 1024)} after walk ${walks}; grown most: ${grown || 'nothing'}`);
}

if (walks <= BASE_WALK) {
  console.log(`the rule compares the last walk with walk ${BASE_WALK} and needs at least ${BASE_WALK + 1} walks: not checked`);
} else {
  const base = readings[BASE_WALK - 1].held;
  for (let i = BASE_WALK; i < walks; i += 1) console.log(`walk ${i + 1} over walk ${BASE_WALK}: ${percent(readings[i].held / base - 1)}`);
  const last = readings[walks - 1].held;
  const growth = last / base - 1;
  if (growth > GROWTH_LIMIT) {
    console.error(`memory grew by ${percent(growth)} from walk ${BASE_WALK} to walk ${walks} (${mb(base)} to ${mb(last)}), more than the ${percent(GROWTH_LIMIT)} allowed`);
    process.exitCode = 1;
  } else {
    console.log(`walk ${walks} holds ${percent(growth)} over walk ${BASE_WALK}, within the ${percent(GROWTH_LIMIT)} allowed`);
  }
}
