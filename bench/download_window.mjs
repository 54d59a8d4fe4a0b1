// Drives bench/download_window.sh: the fake archive on loopback with a package of MIB
// MiB of pseudo-random bytes, first fetched by the engine alone (engine_fetch, as
// bench/download.sh runs it, measured by download_bench's spawn mode), then twice by the
// test build in its real window, signed in and on the Library, where the game's card
// shows the download: once with the Downloads drawer closed and once with it open. For
// each download the CPU time of the client's process (its window threads apart from
// the rest), its web processes and its network process is read from /proc before and
// after and divided by the download's wall time: the mean share of a core; beside it,
// the window's share at rest for as long just before. The page is never asked anything
// while a download runs (a question through the driver is work of the web process's
// own); the end is read from the client's queue file.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchClient, processTree, signInThroughTheCard, startFakeServer } from '../tests/e2e/harness.mjs';

const [engineFetch, downloadBench, mibArg, capArg] = process.argv.slice(2);
const mib = Math.max(1, Number(mibArg ?? 1024));
const capMBs = Math.max(1, Number(capArg ?? 10));
const work = process.env.WORKDIR ?? path.join(os.tmpdir(), 'quellmoor-download-window-bench');
const GAME = 'bench';
const TARGET = 0.1;
const TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadNow = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

// User and system time from a stat file of /proc, in seconds, and the command name in
// it; 0 once the process or thread has gone.
function statOf(file) {
  try {
    const stat = readFileSync(file, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS };
  } catch {
    return { name: '', cpu: 0 };
  }
}

// A process with all its threads, in seconds.
const cpuSeconds = (pid) => statOf(`/proc/${pid}/stat`).cpu;

// The client's threads that serve the window: its main thread (GTK's loop, which hands
// the events to the page and puts the web view's pictures on the screen) and the threads
// WebKit and GLib name. The others keep the program's name: the executor and the blocking
// pool, where the engine fetches, checks and writes.
function windowThreadsSeconds(pid) {
  let cpu = 0;
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return 0;
  }
  for (const tid of tasks) {
    const t = statOf(`/proc/${pid}/task/${tid}/stat`);
    if (tid === String(pid) || t.name !== 'quellmoor') cpu += t.cpu;
  }
  return cpu;
}

// The client's processes by kind: the client itself, WebKit's web processes (one per
// page, and a spare one may start) and its network process. Command names are cut to 15
// characters.
const KINDS = [
  ['client', (name) => name === 'quellmoor'],
  ['web', (name) => name.startsWith('WebKitWebProces')],
  ['network', (name) => name.startsWith('WebKitNetworkPr')],
];

function processesOf(root) {
  const client = processTree(root).find((p) => p.name === 'quellmoor');
  if (!client) throw new Error('the client process is not running');
  return [client, ...processTree(client.pid)];
}

// CPU seconds by kind, and `drawing`: those of the client's window threads.
function cpuByKind(root) {
  const out = { ...Object.fromEntries(KINDS.map(([kind]) => [kind, 0])), drawing: 0 };
  for (const p of processesOf(root)) {
    const kind = KINDS.find(([, matches]) => matches(p.name))?.[0];
    if (kind) out[kind] += cpuSeconds(p.pid);
    if (kind === 'client') out.drawing += windowThreadsSeconds(p.pid);
  }
  return out;
}

// CPU seconds by kind spent between `before` and now.
const spentSince = (root, before) => {
  const now = cpuByKind(root);
  return Object.fromEntries(Object.keys(now).map((kind) => [kind, Math.max(0, now[kind] - before[kind])]));
};

// Waits until the window is at rest (its processes together under 5 % of a core over
// three half-seconds in a row, for at most 30 s), then answers what its processes spend
// in `seconds` more, as a download's figures are read: the window's own share while
// nothing downloads, beside which the download's is read.
async function atRest(root, seconds) {
  const until = Date.now() + 30000;
  for (let calm = 0; calm < 3 && Date.now() < until; ) {
    const before = cpuByKind(root);
    const started = Date.now();
    await sleep(500);
    const spent = spentSince(root, before);
    calm = (spent.client + spent.web + spent.network) / ((Date.now() - started) / 1000) < 0.05 ? calm + 1 : 0;
  }
  const before = cpuByKind(root);
  const started = Date.now();
  await sleep(seconds * 1000);
  return { wall: (Date.now() - started) / 1000, spent: spentSince(root, before) };
}

// The status of the game's entry in the client's queue file, read as the back end wrote it.
function queuedStatus(queueFile) {
  try {
    return JSON.parse(readFileSync(queueFile, 'utf8')).entries?.find((e) => e.game_id === GAME)?.status ?? null;
  } catch {
    return null;  // not written yet, or being replaced
  }
}

async function untilStatus(queueFile, wanted, seconds) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const status = queuedStatus(queueFile);
    if (wanted.includes(status)) return status;
    if (['failed', 'canceled'].includes(status)) throw new Error(`the download ended ${status}`);
    if (Date.now() > until) throw new Error(`the download was not ${wanted.join(' or ')} after ${seconds} s (it is ${status})`);
    await sleep(50);
  }
}

const fixed = (x, digits = 2) => x.toFixed(digits);

// Clicks the first element of `selector` whose text starts with `text`.
async function pressInPage(wd, selector, text) {
  const pressed = await wd.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().startsWith(arguments[1]));
     el?.click();
     return !!el;`, [selector, text]);
  if (!pressed) throw new Error(`nothing to press: ${selector} ${text}`);
}

// One download through the window: wall time and CPU seconds by kind.
async function windowDownload(client, queueFile, destination) {
  const before = cpuByKind(client.pid);
  const started = Date.now();
  await client.call('start_download', { gameId: GAME, destination });
  // As long as the engine may take, as download.sh gives it.
  await untilStatus(queueFile, ['completed'], 60 + mib / 2);
  const wall = (Date.now() - started) / 1000;
  return { wall, spent: spentSince(client.pid, before) };
}

const windowSeconds = (spent) => spent.drawing + spent.web + spent.network;

function report(label, { wall, spent }, engine, rest) {
  const share = (s) => s / wall;
  const figure = (s) => `${fixed(s)} (${fixed(share(s), 3)})`;
  const windowCpu = windowSeconds(spent);
  console.log(`${label}: ${fixed(wall, 1)} s; CPU seconds (mean share of a core): client ${figure(spent.client)}, ` +
    `web ${figure(spent.web)}, network ${figure(spent.network)}`);
  console.log(`  the client's window threads ${figure(spent.drawing)}, its other threads (the engine) ${figure(spent.client - spent.drawing)}, ` +
    `the engine alone ${fixed(engine.cpu)}`);
  console.log(`  the window (the client's window threads, web and network): ${fixed(windowCpu)} CPU seconds, ` +
    `${fixed(share(windowCpu), 3)} of a core (target at most ${TARGET}: ${share(windowCpu) <= TARGET ? 'met' : 'NOT met'}); ` +
    `at rest just before: ${fixed(windowSeconds(rest.spent) / rest.wall, 3)} of a core`);
}

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const server = await startFakeServer(['--no-peers']);
let client;
try {
  const added = await server.control('POST', 'packages', { gameId: GAME, title: 'Bench', sizeBytes: mib * 1024 * 1024 });
  if (!added?.file) throw new Error('the fake archive did not add the package');
  // A member's line, not loopback's: each answer at most capMBs, as download.sh's capped mode has it.
  await server.control('POST', 'faults', {
    path: `/api/download/${GAME}/files/${added.file.id}`,
    action: { passThrough: true, throttleBytesPerSecond: capMBs * 1e6 },
  });
  console.log(`package: ${mib} MiB in ${added.file.chunks.length} chunks from the fake archive on loopback, each answer at most ` +
    `${capMBs} MB/s; ${os.cpus().length} processors, load ${loadNow()}`);

  // The engine alone, in a process of its own.
  const { token } = await server.control('POST', 'sessions', { username: 'demo' });
  const engineOut = path.join(work, 'engine');
  const measured = spawnSync(downloadBench, ['spawn', engineFetch, '--deadline', String(60 + Math.floor(mib / 2)), server.url, token,
    GAME, path.join(engineOut, 'library'), path.join(engineOut, 'state'), '8'], { encoding: 'utf8' });
  const [wall, cpu, , code] = (measured.stdout ?? '').trim().split(/\s+/).map(Number);
  if (measured.status !== 0 || code !== 0) throw new Error(`engine_fetch failed (${code}): ${measured.stderr}`);
  const engine = { wall, cpu };
  console.log(`engine alone (engine_fetch, 8 connections, as bench/download.sh runs it): ${fixed(wall, 1)} s, ` +
    `${fixed(cpu)} CPU seconds, ${fixed(cpu / wall)} of a core`);
  rmSync(engineOut, { recursive: true, force: true });

  const home = path.join(work, 'home');
  mkdirSync(home, { recursive: true });
  client = await launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
  await signInThroughTheCard(client.wd);
  const queueFile = path.join(home, '.config', 'io.quellmoor.desktop', 'download-queue.json');
  const destination = path.join(work, 'Games');
  const clear = async () => {
    // The runner may still hold the entry a moment after it ended.
    for (let i = 0; i < 200 && queuedStatus(queueFile) !== null; i += 1) {
      await client.call('clear_download', { gameId: GAME, deleteFiles: true });
      if (queuedStatus(queueFile) !== null) await sleep(100);
    }
    if (queuedStatus(queueFile) !== null) throw new Error('the finished download could not be cleared');
    rmSync(destination, { recursive: true, force: true });
  };

  // On the Library, where the game's card shows its download; the first screen's
  // carousel would move on its own meanwhile.
  await client.call('api_post', { path: `/games/${GAME}/library` });
  await pressInPage(client.wd, '.nav-item', 'Library');
  // Found by its name: a game never played comes last, below what the list draws.
  const search = await client.wd.waitFor(async () => (await client.wd.findAll('input[aria-label="Search your library"]'))[0],
    { what: "the Library's search" });
  await client.wd.type(search, 'Bench');
  // A caret blinking in the search box would be drawn all along.
  await client.wd.execute('document.activeElement?.blur()');
  await client.wd.waitFor(() => client.wd.execute('return !!document.querySelector(\'[aria-label="Open Bench"]\')'),
    { what: "the game's card in the Library" });
  const restSeconds = Math.min(10, Math.max(2, engine.wall));
  let rest = await atRest(client.pid, restSeconds);
  report('drawer closed', await windowDownload(client, queueFile, destination), engine, rest);
  await clear();

  await pressInPage(client.wd, '.sidebar .nav-item', 'Downloads');
  await client.wd.waitFor(() => client.wd.execute('return !!document.querySelector(".drawer[aria-label=Downloads]")'), { what: 'the Downloads drawer' });
  rest = await atRest(client.pid, restSeconds);
  report('drawer open', await windowDownload(client, queueFile, destination), engine, rest);
  console.log(`load after: ${loadNow()}`);
} finally {
  await client?.close();
  await server.stop();
  if (existsSync(work)) rmSync(work, { recursive: true, force: true });
}
