// Drives bench/startup.sh: starts the client's test build ROUNDS times against the fake
// archive, each time with a fresh home (so it shows the sign-in card), and the bare web
// view as often on the same page; reads the "startup STEP MS" lines both write and prints
// each step's median, counted from the process's own start, side by side.
//
// Both start alike, in a private session bus with a keyring (tests/e2e/with-keyring.sh)
// that ends with them: GTK asks the session bus for the accessibility bus as it starts,
// so a start without a bus of its own would launch one, and an accessibility bus beside
// it, that outlive it, and only the bare view would pay for launching them.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { homeEnvironment, startFakeServer } from '../tests/e2e/harness.mjs';

const [binary, bare, dist, roundsArg] = process.argv.slice(2);
const rounds = Math.max(1, Number(roundsArg ?? 5));
const here = path.dirname(new URL(import.meta.url).pathname);
const withKeyring = path.join(here, '..', 'tests', 'e2e', 'with-keyring.sh');
const STEPS = ['window-shown', 'page-loaded', 'page-ready', 'first-answer', 'drawn'];
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;  // CLOCK_MONOTONIC, as the stamps

// One start: the stamps in ms after "process-start", and the launch cost before it.
function once(command, args, env) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'qm-startup-'));
  const childEnv = { ...process.env, ...homeEnvironment(home), ...env };
  const launched = nowMs();
  const child = spawn(command, args, { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  const stamps = {};
  let text = '';
  return new Promise((resolve, reject) => {
    const finish = (error) => {
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
      child.once('close', () => {
        rmSync(home, { recursive: true, force: true });
        if (error) reject(error);
        else resolve(stamps);
      });
    };
    const timer = setTimeout(() => finish(new Error(`${command}: no "drawn" stamp within 60 s\n${text.slice(-2000)}`)), 60000);
    child.stderr.on('data', (d) => {
      text += d.toString();
      for (const m of text.matchAll(/^startup (\S+) ([\d.]+)(?: (\S+))?$/gm)) stamps[m[1]] = { at: Number(m[2]), detail: m[3] };
      if (stamps.drawn && stamps['process-start'] && !stamps.done) {
        stamps.done = true;
        stamps.launch = stamps['process-start'].at - launched;
        finish();
      }
    });
    child.on('exit', (code) => { if (!stamps.done) finish(new Error(`${command} exited with ${code}\n${text.slice(-2000)}`)); });
  });
}

function summary(runs) {
  const out = { launch: median(runs.map((r) => r.launch)) };
  for (const step of STEPS) {
    const xs = runs.filter((r) => r[step]).map((r) => r[step].at - r['process-start'].at);
    out[step] = xs.length ? median(xs) : null;
  }
  return out;
}

const server = await startFakeServer();
const ours = [];
const theirs = [];
try {
  // Alternate the two so a change in the machine's load falls on both alike.
  for (let i = 0; i < rounds; i += 1) {
    ours.push(await once(withKeyring, [binary], { QUELLMOOR_TEST_SERVER_URL: server.url }));
    theirs.push(await once(withKeyring, [bare, dist], {}));
  }
} finally {
  await server.stop();
}

const a = summary(ours);
const b = summary(theirs);
const drawnAs = [...new Set(ours.map((r) => r.drawn.detail))].join('/');
const cell = (v) => (v === null ? '—' : `${v.toFixed(1)} ms`).padStart(10);
console.log(`start-up, medians of ${rounds} starts, ms after each process's own start (${os.cpus().length} processors, load ${os.loadavg().map((x) => x.toFixed(2)).join(' ')})`);
console.log(`${'step'.padEnd(14)}${'client'.padStart(10)}${'bare view'.padStart(10)}`);
console.log(`${'launch'.padEnd(14)}${cell(a.launch)}${cell(b.launch)}   (spawn to main(), each through its private session bus and keyring)`);
for (const step of STEPS) console.log(`${step.padEnd(14)}${cell(a[step])}${cell(b[step])}`);
const ratio = a.drawn / b.drawn;
console.log(`ready (${drawnAs} drawn) ratio client/bare: ${ratio.toFixed(2)} (target: at most 1.15) ${ratio <= 1.15 ? 'met' : 'NOT met'}`);
