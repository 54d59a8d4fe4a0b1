// Starts the test build of the client in its own throw-away home, attaches
// WebKitWebDriver to it, and cleans everything up afterwards.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { WebDriver, waitFor } from './webdriver.mjs';
import { requestJson } from './http.mjs';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const artifacts = process.env.QM_E2E_ARTIFACTS ?? path.join(os.tmpdir(), 'quellmoor-e2e');

// WebDriver's own screenshot stalls with software rendering, so the whole X screen
// is captured instead (the window is the only thing on it).
export function captureScreen(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  const r = spawnSync('import', ['-window', 'root', file], { stdio: 'ignore' });
  if (r.status !== 0) throw new Error(`could not capture the screen into ${file}`);
}

// The fake archive with its demo data on a free loopback port.
export async function startFakeServer(args = [], { port = 0 } = {}) {
  const main = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'server', 'main.js');
  const child = spawn(process.execPath, [main, '--port', String(port), '--exit-with-stdin', ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const info = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d.toString();
      const nl = text.indexOf('\n');
      if (nl >= 0) resolve(JSON.parse(text.slice(0, nl)));
    });
    child.on('exit', (code) => reject(new Error(`the fake archive exited with ${code}`)));
  });
  const control = async (method, p, body) => (await requestJson(`${info.url}/__control/${p}`, { method, body })).json;
  return {
    info,
    url: info.url,
    control,
    async requests() { return (await control('GET', 'log')).requests; },
    stop() {
      child.stdin.end();
      child.kill('SIGTERM');
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
    },
  };
}

// Lines the page wrote as errors: console errors, uncaught exceptions, policy
// violations and what WebKit itself finds wrong in the page (an attribute it cannot
// read, "CONSOLE OTHER ERROR") all reach the program's output in test builds.
export function pageErrors(output, allow = []) {
  return output.join('').split('\n')
    .filter((l) => /(^| )CONSOLE ([A-Z]+ )?ERROR /.test(l))
    .filter((l) => !allow.some((re) => re.test(l)));
}

// The environment that points a client's settings, data and cache into `home`
// (its three folders made), so that nothing of the machine's own user is read or written.
export function homeEnvironment(home) {
  for (const d of ['.config', '.local/share', '.cache']) mkdirSync(path.join(home, d), { recursive: true });
  return {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
}

// Waits until no client holds the data folder of `home` (the lock goes with the process).
async function dataFolderFree(home, timeout = 20000) {
  const dataDir = path.join(home, '.config', 'io.quellmoor.desktop');
  const free = () => !existsSync(dataDir) || spawnSync('flock', ['-n', dataDir, 'true']).status === 0;
  await waitFor(free, { timeout, interval: 50, what: `the data folder ${dataDir} to be let go` });
}

// The pids below `root` and their command names, read from /proc.
export function processTree(root) {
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

// The loopback ports that the client process below `root` listens on.
function clientListeningPorts(root) {
  const client = processTree(root).find((p) => p.name === 'quellmoor');
  return client ? listeningPorts(client.pid) : [];
}

// The loopback ports that the process `pid` itself listens on.
function listeningPorts(pid) {
  const sockets = new Set();
  let descriptors = [];
  try {
    descriptors = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return [];
  }
  for (const fd of descriptors) {
    try {
      const inode = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
      if (inode) sockets.add(inode);
    } catch {
      // closed meanwhile
    }
  }
  // Columns of /proc/net/tcp: local address (hex ip:port), state (0A: listening), inode.
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f[3] === '0A' && f[1]?.startsWith('0100007F:') && sockets.has(f[9]))
    .map((f) => parseInt(f[1].split(':')[1], 16));
}

// The inspector socket WebKit opens on a port of its own choosing when it serves the
// web inspector: the client's one listening port besides `known`.
function chosenInspectorPort(root, known, timeout = 20000) {
  const other = () => clientListeningPorts(root).find((p) => p !== known);
  return waitFor(other, { timeout, what: 'the client to open an inspector socket for the driver' });
}

// A port chosen free can be taken by another test's program before ours binds it, and
// something listening there then is not ours: launchClient starts again on other ports.
class PortTaken extends Error {}

// Waits until `listens()` (the ports our own program listens on) holds `port`; `gone()`
// tells that the program can no longer bind it.
async function ownPort(port, listens, gone, what, timeout = 20000) {
  const until = Date.now() + timeout;
  while (Date.now() < until) {
    if (listens().includes(port)) return;
    if (gone()) throw new PortTaken(`${what} could not listen on ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} to listen on ${port}`);
}

// With `webInspector`, WebKit also serves its web inspector on `inspectorPort` (the
// benchmarks use its protocol to collect garbage and count the page's objects); it then
// opens the socket the driver attaches to on a port it chooses itself.
export async function launchClient(options = {}) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await launchOnce(options);
    } catch (e) {
      if (!(e instanceof PortTaken) || attempt === 3) throw e;
    }
  }
}

async function launchOnce({ env = {}, home: givenHome, webInspector = false } = {}) {
  const binary = process.env.QUELLMOOR_BINARY;
  if (!binary) throw new Error('QUELLMOOR_BINARY must name the test build of the client');
  const home = givenHome ?? mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-'));
  const inspector = await freePort();
  const driverPort = await freePort();
  const openerLog = path.join(home, 'opened.txt');
  const childEnv = {
    ...process.env,
    ...homeEnvironment(home),
    [webInspector ? 'WEBKIT_INSPECTOR_HTTP_SERVER' : 'WEBKIT_INSPECTOR_SERVER']: `127.0.0.1:${inspector}`,
    QUELLMOOR_TEST_AUTOMATION: '1',
    QUELLMOOR_TEST_OPENER_LOG: openerLog,
    ...env,
  };
  const output = [];
  // Keep the throw-away home only when the caller brought it (a restart reuses it).
  const ownsHome = !givenHome;
  // A private session bus with an unlocked keyring: the sign-in is stored for real,
  // and nothing prompts. `detached` lets close() end the whole group.
  const withKeyring = path.join(path.dirname(new URL(import.meta.url).pathname), 'with-keyring.sh');
  const app = spawn(withKeyring, [binary], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  app.stdout.on('data', (d) => output.push(d.toString()));
  app.stderr.on('data', (d) => output.push(d.toString()));
  const ended = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  let driver;
  let driverEnded;
  let wd;
  // Ends the driver, the client and everything below it; a client started next over the
  // same home would find the data folder still held.
  const end = async () => {
    await wd?.end();
    driver?.kill('SIGKILL');
    // A game the client started leads a session of its own, outside the client's group,
    // and holds the client's output, which would keep this test's process from ending:
    // everything below the client goes with it.
    const started = processTree(app.pid);
    try { process.kill(-app.pid, 'SIGKILL'); } catch { app.kill('SIGKILL'); }
    for (const { pid } of started) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone already */ }
    }
    // Reaped, so that nothing of them is left listed below this process.
    await ended;
    await driverEnded;
    await dataFolderFree(home);
    if (ownsHome) rmSync(home, { recursive: true, force: true });
  };
  let target;
  try {
    // WebKit says so when it cannot bind the port, and goes on without it.
    const refused = () => output.join('').includes(`server on 127.0.0.1:${inspector}: Error binding`);
    await ownPort(inspector, () => clientListeningPorts(app.pid), refused, 'the client\'s web inspector');
    target = webInspector ? await chosenInspectorPort(app.pid, inspector) : inspector;
    driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${target}`], { stdio: 'ignore' });
    let driverGone = false;
    driverEnded = new Promise((resolve) => driver.on('exit', (code) => { driverGone = true; resolve(code); }));
    await ownPort(driverPort, () => listeningPorts(driver.pid), () => driverGone, 'the driver');
    wd = new WebDriver(`http://127.0.0.1:${driverPort}`);
    await wd.start();
  } catch (e) {
    // What it started goes with it, and the test fails now with the reason instead of
    // waiting on a client nobody drives until the run's time limit.
    await end().catch(() => {});
    if (e instanceof PortTaken) throw e;
    throw new Error(`the client could not be started and driven: ${e.message}\nclient output:\n${output.join('').slice(-4000)}`);
  }
  return {
    wd,
    home,
    openerLog,
    output,
    // The process the client's own processes descend from (through the keyring's session).
    pid: app.pid,
    // Settles with that process's exit code (the client's) and signal once it has ended.
    ended,
    // Where the web inspector is served, with `webInspector`.
    inspectorPort: webInspector ? inspector : null,
    // Calls a command and answers its value; a failed call fails the test. The client's own
    // output goes with a failure: the page cannot show why the process died.
    async call(name, args) {
      let answer;
      try {
        answer = await wd.invoke(name, args);
      } catch (e) {
        throw new Error(`${name}: ${e.message}\nclient output:\n${output.join('').slice(-4000)}`);
      }
      if (answer.ok !== true) throw new Error(`${name}: ${answer.error}`);
      return answer.value;
    },
    close: end,
  };
}

// The fake archive and a client on it (signed in as the demo member when `signIn`), as
// most files start. A client that cannot start takes the archive down with it.
export async function startArchiveAndClient({ signIn = false, home, env = {} } = {}) {
  const server = await startFakeServer();
  try {
    const client = await launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url, ...env } });
    if (signIn) await signInThroughTheCard(client.wd);
    return { server, client };
  } catch (e) {
    await server.stop();
    throw e;
  }
}

export async function stopArchiveAndClient({ server, client }) {
  await client?.close();
  await server?.stop();
}

// Clicks the first enabled button inside `scope` (a selector) whose accessible name or text
// is `name`, once it is there.
export async function pressButton(wd, name, scope = 'body') {
  await wd.waitFor(() => wd.execute(
    `const root = document.querySelector(arguments[1]);
     const button = root && [...root.querySelectorAll('button')].find((b) =>
       !b.disabled && (b.getAttribute('aria-label') === arguments[0] || b.textContent.trim() === arguments[0]));
     if (button) button.click();
     return !!button;`, [name, scope]), { what: `the button "${name}"` });
}

// Signs the demo member in through the sign-in card and waits for the frame.
export async function signInThroughTheCard(wd, username = 'demo', password = 'demo') {
  const fields = await wd.waitFor(async () => {
    const list = await wd.findAll('input');
    return list.length >= 2 ? list : null;
  }, { what: 'the sign-in card' });
  await wd.type(fields[0], username);
  await wd.type(fields[1], password);
  await wd.click(await wd.find('button[type=submit]'));
  await wd.waitFor(async () => (await wd.findAll('nav[aria-label=Quellmoor]')).length === 1, { what: 'the frame' });
}

// axe-core, read once and put into the page the first time a page is scanned (a page
// loaded anew, after a restart, gets it again).
let axeSource;
const axeScript = () => (axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8'));

// Besides every serious and critical violation, these fail a scan: each screen has one
// main landmark and a first-level heading, every part of it sits in a landmark that is
// not a complementary one inside another, and its headings go down one level at a time.
const STRUCTURE_RULES = ['landmark-one-main', 'page-has-heading-one', 'region', 'heading-order', 'landmark-complementary-is-top-level'];
// Rules axe-core leaves off unless asked: the size of what a pointer aims at (24 px, or
// room around it), and the one above.
const EXTRA_RULES = { 'target-size': { enabled: true }, 'landmark-complementary-is-top-level': { enabled: true } };

/**
 * Waits until what is on screen has settled: fonts loaded and no animation running. With
 * `endless`, an animation that never ends (a spinner, a skeleton's sweep) is part of the
 * screen as the member sees it and is not waited for.
 */
export function settled(wd, { endless = false } = {}) {
  return wd.waitFor(() => wd.executeAsync(`
    const endless = arguments[0];
    const done = arguments[arguments.length - 1];
    const moving = (a) => a.playState === 'running' && !(endless && a.effect?.getComputedTiming().endTime === Infinity);
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() =>
      done(!document.getAnimations().some(moving)))));`, [endless]), { what: 'the screen to settle' });
}

/**
 * Scans what the window shows, once every animation that ends has ended (a colour caught
 * in the middle of a fade is not the colour the member reads), with axe-core and fails,
 * naming each rule and the elements that break it, on any violation of impact "serious"
 * or "critical" and on the structure rules above. `what` names the screen in the failure.
 */
export async function checkAccessibility(wd, what) {
  await settled(wd, { endless: true });
  const loaded = await wd.execute('return typeof window.axe === "object"');
  if (!loaded) await wd.execute(`${axeScript()}\nreturn typeof window.axe === "object";`);
  const violations = await wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { resultTypes: ['violations'], rules: arguments[0] }).then(
       (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
         nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })) }))),
       (e) => done([{ id: 'axe-failed', impact: 'critical', help: String(e), nodes: [] }]));`, [EXTRA_RULES]);
  const failing = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' || STRUCTURE_RULES.includes(v.id));
  if (failing.length > 0) {
    const lines = failing.map((v) => `${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `    ${n.target}\n      ${(n.summary ?? '').replace(/\n/g, '\n      ')}`).join('\n')}`);
    throw new Error(`accessibility of ${what}:\n  ${lines.join('\n  ')}`);
  }
}

/**
 * Fails when an element of the screen's main area reaches past that area's right edge,
 * when a text field, a text area or a choice box in it is narrower than a few characters,
 * when a text cut to a number of lines shows only part of its last line, or when a
 * control laid over the content (positioned absolutely: a carousel's arrows, a button on
 * a picture) covers a letter of text that is not its own.
 * What sits inside a box that scrolls or clips sideways (a shelf of cards, a truncated
 * title) is held to that box, which must itself fit the edge; overlays (fixed in the
 * window: drawers, dialogs and menus) are not part of the area.
 */
export async function checkLayoutFits(wd, what) {
  const faults = await wd.execute(`
    const main = document.querySelector('main');
    if (!main) return ['no main area'];
    const right = main.getBoundingClientRect().right;
    const describe = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '')
      + [...el.classList].map((c) => '.' + c).join('') + (el.getAttribute('aria-label') ? '[' + el.getAttribute('aria-label') + ']' : '');
    const faults = [];
    // Inside a box that scrolls or clips sideways, only that box is held to the edge.
    const walk = (el, inBox) => {
      const style = getComputedStyle(el);
      if (style.position === 'fixed' || style.display === 'none') return;
      const box = el.getBoundingClientRect();
      if (box.width > 0 && box.height > 0) {
        if (!inBox && box.right > right + 1) faults.push(describe(el) + ' ends at ' + Math.round(box.right) + ', past ' + Math.round(right));
        const field = el.matches('textarea, select, input:not([type=checkbox], [type=radio], [type=range], [type=color], [type=hidden], [type=file])');
        if (field && box.width < 80) faults.push(describe(el) + ' is only ' + Math.round(box.width) + ' px wide');
        // A text cut to a number of lines shows them whole, not the top of the last one.
        const lines = parseInt(style.webkitLineClamp, 10);
        if (lines > 0) {
          const whole = Math.min(el.scrollHeight, lines * parseFloat(style.lineHeight));
          if (box.height < whole - 1) faults.push(describe(el) + ' is cut mid-line: ' + Math.round(box.height) + ' of ' + Math.round(whole) + ' px');
        }
      }
      for (const child of el.children) walk(child, inBox || style.overflowX !== 'visible');
    };
    for (const child of main.children) walk(child, false);

    // Controls laid over the content, drawn and hit where they are.
    const controls = [...main.querySelectorAll('button, a[href], input, select, [role=button]')].filter((el) => {
      const style = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      return style.position === 'absolute' && style.visibility !== 'hidden' && Number(style.opacity) > 0 && box.width > 0 && box.height > 0;
    });
    if (controls.length > 0) {
      const texts = document.createTreeWalker(main, NodeFilter.SHOW_TEXT,
        { acceptNode: (node) => (node.textContent.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT) });
      for (let node = texts.nextNode(); node; node = texts.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const line of range.getClientRects()) {
          for (const control of controls) {
            if (control.contains(node)) continue;
            const box = control.getBoundingClientRect();
            const left = Math.max(box.left, line.left), right = Math.min(box.right, line.right);
            const top = Math.max(box.top, line.top), bottom = Math.min(box.bottom, line.bottom);
            if (right - left < 1 || bottom - top < 1) continue;
            // Only where the control is what the window shows there (and answers a click).
            const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
            if (hit && (hit === control || control.contains(hit))) {
              faults.push(describe(control) + ' covers "' + node.textContent.trim().slice(0, 40) + '" in ' + describe(node.parentElement));
            }
          }
        }
      }
    }
    return faults.slice(0, 20);`);
  if (faults.length > 0) throw new Error(`layout of ${what}:\n  ${faults.join('\n  ')}`);
}

export const WINDOW_SIZES = [[900, 600], [1200, 800]];

/** Gives the window that inner size and answers once the page has drawn the new layout. */
export async function resizeWindow(wd, width, height) {
  await wd.setWindowRect({ width, height });
  await wd.waitFor(() => wd.execute('return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]', [width, height]),
    { what: `the window at ${width}x${height}` });
  await wd.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
}

/**
 * What each file does once a screen's own checks have passed: at the smallest window
 * (900x600) and at 1200x800, where the window is left, it checks that the main area's
 * content fits (checkLayoutFits), captures the screen into NAME-WIDTHxHEIGHT.png and
 * scans it with axe-core (checkAccessibility). `ready`, when given, waits after each
 * resize for what the capture must show (pictures loaded, a place scrolled to).
 */
export async function checkScreen(wd, name, { ready } = {}) {
  for (const [width, height] of WINDOW_SIZES) {
    await resizeWindow(wd, width, height);
    if (ready) await ready();
    await checkLayoutFits(wd, `${name} at ${width}x${height}`);
    captureScreen(path.join(artifacts, `${name}-${width}x${height}.png`));
    await checkAccessibility(wd, `${name} at ${width}x${height}`);
  }
}
