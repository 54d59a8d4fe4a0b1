// Two starts over one data folder: the second says so, shows the first window again and
// ends, so two download runners never share one queue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { homeEnvironment, launchClient } from './harness.mjs';

let client;
before(async () => { client = await launchClient(); });
after(async () => { await client?.close(); });

// The client started once more with the same home, run until it ends. One that keeps
// running (a second window) is ended when the limit is reached and answers a null code.
function startAgain(home, limit = 60000) {
  return new Promise((resolve) => {
    const env = { ...process.env, ...homeEnvironment(home) };
    const child = spawn(process.env.QUELLMOOR_BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d.toString(); });
    child.stdout.resume();
    const stop = setTimeout(() => child.kill('SIGKILL'), limit);
    child.on('exit', (code) => {
      clearTimeout(stop);
      resolve({ code, stderr });
    });
  });
}

test('a second start over the same data folder shows the first window and ends', async () => {
  const { wd, home } = client;
  const minimized = async () => (await wd.invoke('plugin:window|is_minimized')).value;
  await wd.waitFor(async () => (await wd.execute('return document.getElementById("root")?.childElementCount ?? 0')) > 0,
    { what: 'the page to render' });
  await wd.invoke('plugin:window|minimize');
  await wd.waitFor(minimized, { what: 'the window to be minimised' });

  const second = await startAgain(home);
  assert.equal(second.code, 0, `the second start did not end by itself:\n${second.stderr}`);
  assert.match(second.stderr, /^quellmoor: Quellmoor is already running\.$/m);
  await wd.waitFor(async () => !(await minimized()), { what: 'the first window to be shown again' });
  // The first client goes on answering.
  assert.deepEqual(await wd.invoke('client_version'), { ok: true, value: '0.9.0' });
});
