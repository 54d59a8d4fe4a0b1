// Starts the test build of the client in its own throw-away home, attaches
// WebKitWebDriver to it, and cleans everything up afterwards.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { WebDriver } from './webdriver.mjs';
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

async function waitForPort(port, timeout = 20000) {
  const until = Date.now() + timeout;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.on('connect', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listens on ${port}`);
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

// Lines the page wrote as errors: console errors, uncaught exceptions and policy
// violations all reach the program's output in test builds.
export function pageErrors(output, allow = []) {
  return output.join('').split('\n')
    .filter((l) => / CONSOLE (JS |SECURITY )?ERROR /.test(l) || /^CONSOLE (JS |SECURITY )?ERROR /.test(l))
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

export async function launchClient({ env = {}, home: givenHome } = {}) {
  const binary = process.env.QUELLMOOR_BINARY;
  if (!binary) throw new Error('QUELLMOOR_BINARY must name the test build of the client');
  const home = givenHome ?? mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-'));
  const inspector = await freePort();
  const driverPort = await freePort();
  const openerLog = path.join(home, 'opened.txt');
  const childEnv = {
    ...process.env,
    ...homeEnvironment(home),
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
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
  await waitForPort(inspector);
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], {
    stdio: 'ignore',
  });
  await waitForPort(driverPort);
  const wd = new WebDriver(`http://127.0.0.1:${driverPort}`);
  await wd.start();
  return {
    wd,
    home,
    openerLog,
    output,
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
    async close() {
      await wd.end();
      driver.kill('SIGKILL');
      try { process.kill(-app.pid, 'SIGKILL'); } catch { app.kill('SIGKILL'); }
      if (ownsHome) rmSync(home, { recursive: true, force: true });
    },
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
