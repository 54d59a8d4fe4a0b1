// Drives bench/memory.sh through the end-to-end harness: a fresh archive and client, a
// sign-in, then WALKS walks through every screen, each followed by a reading of the
// resident memory of the client and its web processes (from /proc). Prints each
// reading and each later walk's growth over the one before against the 5 % target.
import { readdirSync, readFileSync } from 'node:fs';
import { launchClient, signInThroughTheCard, startFakeServer } from '../tests/e2e/harness.mjs';

const walks = Math.max(2, Number(process.argv[2] ?? 3));
const TARGET_GROWTH = 0.05;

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

// The pids below `root` and their command names, read from /proc.
function processTree(root) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const below = [];
  const visit = (pid) => {
    for (const child of children.get(pid) ?? []) {
      below.push({ pid: child, name: names.get(child) });
      visit(child);
    }
  };
  visit(root);
  return below;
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

// The client and its web processes: the first process named quellmoor below the launch,
// and everything below it (WebKit's web and network processes).
function clientProcesses(root) {
  const client = processTree(root).find((p) => p.name === 'quellmoor');
  if (!client) throw new Error('the client process is not running');
  return [client, ...processTree(client.pid)];
}

function reading(root) {
  const parts = clientProcesses(root).map((p) => ({ ...p, kib: rssKiB(p.pid), pss: pssKiB(p.pid) }));
  return { total: parts.reduce((sum, p) => sum + p.kib, 0), shared: parts.reduce((sum, p) => sum + p.pss, 0), parts };
}

const mb = (kib) => `${(kib / 1024).toFixed(1)} MB`;

const server = await startFakeServer();
const client = await launchClient({ env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
const readings = [];
try {
  await signInThroughTheCard(client.wd);
  await client.wd.execute(HELPERS);
  await step(client.wd, '__walk.settle()');
  console.log(`after signing in, on Home: ${mb(reading(client.pid).total)} resident`);
  for (let i = 0; i < walks; i += 1) {
    const started = Date.now();
    await walk(client.wd);
    const now = reading(client.pid);
    readings.push(now);
    const parts = now.parts.map((p) => `${p.name} ${mb(p.kib)}`).join(', ');
    // What the page itself holds, so a growth of the processes can be told from one of the page.
    const elements = await client.wd.execute("return document.getElementsByTagName('*').length");
    console.log(`after walk ${i + 1} (${((Date.now() - started) / 1000).toFixed(1)} s): ${mb(now.total)} resident (${parts}; ${mb(now.shared)} with shared pages counted once); the page has ${elements} elements`);
  }
} finally {
  await client.close();
  await server.stop();
}

let within = true;
for (let i = 1; i < readings.length; i += 1) {
  const growth = readings[i].total / readings[i - 1].total - 1;
  within &&= growth <= TARGET_GROWTH;
  console.log(`walk ${i + 1} over walk ${i}: ${growth >= 0 ? '+' : ''}${(growth * 100).toFixed(1)} % (target: at most +${TARGET_GROWTH * 100} %)`);
}
console.log(within ? 'every later walk within the target' : 'a later walk grew past the target');
