// A log-out's TERM or HUP and Ctrl+C's INT end the client while the page's confirm stands
// open over the window: the signal answers it as its Cancel does, then closes the window as
// its close button does, and the download queue's last save lands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchClient, processTree } from './harness.mjs';

// The visible windows a process shows on the test's screen.
function windowsOf(pid) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  return r.stdout.split('\n').filter(Boolean);
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} while a confirm is open cancels it and ends the client after the queue's last save`, async () => {
    const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-signals-'));
    const data = path.join(home, '.config', 'io.quellmoor.desktop');
    mkdirSync(data, { recursive: true });
    // Signed out, the runner pauses the queued entry and saves the queue.
    writeFileSync(path.join(data, 'download-queue.json'), JSON.stringify({
      version: 1,
      entries: [{ game_id: 'g-moss', title: 'Moss Gardens', kind: 'folder', root: '/games/Moss Gardens',
        destination: '/games/Moss Gardens', total_bytes: 10, files_total: 1, files: ['a.bin'], status: 'queued',
        error: null, added_at: 't', auto_resume: false }],
    }));
    const client = await launchClient({ home });
    try {
      const { wd } = client;
      await wd.waitFor(async () => (await wd.execute('return document.getElementById("root")?.childElementCount ?? 0')) > 0,
        { what: 'the page to render' });
      const quellmoor = processTree(client.pid).find((p) => p.name === 'quellmoor');
      assert.ok(quellmoor, 'no client process');
      const before = windowsOf(quellmoor.pid).length;
      await wd.execute('window.__answer = "open"; confirm("Leave now?").then((yes) => { window.__answer = String(yes); }); return true;');
      await wd.waitFor(() => windowsOf(quellmoor.pid).length > before, { timeout: 60000, what: 'the confirm on the screen' });

      process.kill(quellmoor.pid, signal);
      // The limit only ends a test whose client never ends.
      let limit;
      const ended = await Promise.race([client.ended, new Promise((resolve) => { limit = setTimeout(resolve, 180000, null); })]);
      clearTimeout(limit);
      assert.ok(ended, `the client still runs 180 s after ${signal}`);
      assert.equal(ended.code, 0, `the client did not end of itself:\n${client.output.join('').slice(-4000)}`);
      const queue = JSON.parse(readFileSync(path.join(data, 'download-queue.json'), 'utf8'));
      assert.equal(queue.entries[0].status, 'paused');
      assert.deepEqual(readdirSync(data).filter((n) => n.startsWith('download-queue.json.')), [], 'a save cut short');
    } finally {
      await client.close();
      if (existsSync(home)) rmSync(home, { recursive: true, force: true });
    }
  });
}
