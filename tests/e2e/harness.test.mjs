// The harness itself: a client that the driver cannot drive is ended with the driver
// started for it, and the start fails at once with the reason, rather than leaving both to
// hold the test until the run's time limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchClient, processTree } from './harness.mjs';

test('a client whose driving is refused is ended with its driver, and the start says why', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-harness-'));
  try {
    // Without automation allowed, the client refuses the driver's session.
    await assert.rejects(launchClient({ home, env: { QUELLMOOR_TEST_AUTOMATION: '0' } }),
      /the client could not be started and driven: .*session/is);
    assert.deepEqual(processTree(process.pid), [], 'what the start began still runs');
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
