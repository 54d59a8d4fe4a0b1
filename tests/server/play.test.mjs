// The fake archive's play sessions: a session's end adds its play time to the member's
// record of the game and makes it their last play; one that ends with no time at all (a
// game that ended as it started) was no play and leaves the record as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { FakeServer } from './lib/server.js';
import { member } from './member.mjs';

const facts = (game) => ({ playSeconds: game.playSeconds, lastPlayedAt: game.lastPlayedAt });

test('a session that ends counts as play only when it had play time', async () => {
  const server = await new FakeServer({ port: 0, peers: false }).start();
  try {
    const api = await member(server);
    const cases = [
      { what: 'no play time', seconds: 0, counts: false },
      { what: 'some play time', seconds: 75, counts: true },
    ];
    for (const c of cases) {
      const before = facts(await api('GET', '/games/g-paper'));
      const session = await api('POST', '/play/sessions', { gameId: 'g-paper' });
      await api('POST', `/play/sessions/${session.id}/end`, { seconds: c.seconds });
      const after = facts(await api('GET', '/games/g-paper'));
      if (c.counts) {
        assert.equal(after.playSeconds, before.playSeconds + c.seconds, c.what);
        assert.notEqual(after.lastPlayedAt, before.lastPlayedAt, c.what);
      } else {
        assert.deepEqual(after, before, c.what);
      }
      const record = (await api('GET', '/play/sessions')).find((s) => s.id === session.id);
      assert.equal(record.seconds, c.seconds, `${c.what}: the session keeps what the client reported`);
    }
  } finally {
    await server.stop();
  }
});
