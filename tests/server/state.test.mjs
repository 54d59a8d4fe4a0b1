// The demo archive's state folder (--state-dir): what members change is there again after
// a restart, a folder deleted gives the fresh demo archive, a damaged state file does not
// keep the archive from starting, and an archive without the folder keeps nothing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { FakeServer } from './lib/server.js';
import { buildZip } from '../install/zipwriter.mjs';
import { member } from './member.mjs';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-fake-archive-state-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

async function start(stateDir) {
  return new FakeServer({ port: 0, peers: false, ...(stateDir ? { stateDir } : {}) }).start();
}

const save = buildZip([{ name: 'slot1.sav', data: 'level 7' }]);
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

// Each change a member makes, and what shows it afterwards ('demo' signs in for both).
const changes = [
  {
    what: 'a post',
    change: (api) => api('POST', '/posts', { body: 'Kept between runs.', visibility: 'public' }),
    shows: async (api) => (await api('GET', '/feed?limit=50')).some((p) => p.body === 'Kept between runs.'),
  },
  {
    what: 'a reaction and a comment on a post',
    change: async (api) => {
      await api('PUT', '/posts/p-3/reaction', { reaction: 'wow' });
      await api('POST', '/posts/p-3/comments', { body: 'Still here?' });
    },
    shows: async (api) => {
      const post = (await api('GET', '/feed?limit=50')).find((p) => p.id === 'p-3');
      const comments = await api('GET', '/posts/p-3/comments');
      return post.myReaction === 'wow' && comments.some((c) => c.body === 'Still here?');
    },
  },
  {
    what: 'a message and a reaction on it',
    change: async (api) => {
      const { message } = await api('POST', '/messages/conversations/cv-3/messages', { body: 'Salt Marsh it is.' });
      await api('POST', `/messages/${message.id}/reactions`, { emoji: '👍' });
    },
    shows: async (api) => {
      const thread = await api('GET', '/messages/conversations/cv-3/messages?limit=50');
      const m = (thread.messages ?? thread).find((x) => x.body === 'Salt Marsh it is.');
      return !!m && m.reactions.some((r) => r.emoji === '👍' && r.mine);
    },
  },
  {
    what: 'a game added to the library, a favourite and a group',
    change: async (api) => {
      await api('POST', '/games/g-salt/library');
      await api('POST', '/games/g-salt/favorite', { favorite: true });
      const group = await api('POST', '/collections', { name: 'Kept' });
      await api('POST', `/collections/${group.id}/games`, { gameIds: ['g-salt'] });
    },
    shows: async (api) => {
      const game = await api('GET', '/games/g-salt');
      const groups = await api('GET', '/collections');
      return game.inLibrary === true && game.isFavorite === true && groups.some((g) => g.name === 'Kept' && g.gameCount === 1);
    },
  },
  {
    what: 'an achievement',
    change: (api) => api('POST', '/games/g-moss/achievements/report', { keys: ['g-moss-a5'] }),
    shows: async (api) => (await api('GET', '/games/g-moss/achievements')).find((a) => a.id === 'g-moss-a5').unlockedAt !== null,
  },
  {
    what: 'a cloud save',
    change: (api) => api('POST', `/saves?gameId=g-moss&sha256=${sha256(save)}&sizeBytes=${save.length}`, save,
      { 'Content-Type': 'application/zip' }),
    shows: async (api) => {
      const [slot] = await api('GET', '/saves/slots?gameId=g-moss');
      return !!slot && Buffer.compare(await api('GET', `/saves/${slot.slotId}/download`), save) === 0;
    },
  },
  {
    what: 'a vote and a new request',
    change: async (api) => {
      await api('POST', '/requests/r-4/vote');
      await api('POST', '/requests', { title: 'Winter Post' });
    },
    shows: async (api) => {
      const list = await api('GET', '/requests?limit=100');
      return list.some((r) => r.id === 'r-4' && r.hasVoted) && list.some((r) => r.title === 'Winter Post');
    },
  },
  {
    what: 'a friend request accepted',
    change: (api) => api('POST', '/friends/u-marek/accept'),
    shows: async (api) => (await api('GET', '/friends')).some((f) => f.profile.userId === 'u-marek'),
  },
];

test('without a state folder nothing is shown before the change (the demo data as built)', async () => {
  const server = await start();
  try {
    const api = await member(server);
    for (const c of changes) assert.equal(await c.shows(api), false, c.what);
  } finally {
    await server.stop();
  }
});

test('what members change is there again after a restart on the same state folder', async () => {
  const dir = path.join(scratch, 'kept');
  let server = await start(dir);
  try {
    const api = await member(server);
    for (const c of changes) await c.change(api);
    for (const c of changes) assert.equal(await c.shows(api), true, `${c.what}, before the restart`);
  } finally {
    await server.stop();
  }
  assert.deepEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.tmp')), [], 'every write went through to its name');
  server = await start(dir);
  try {
    const api = await member(server);
    for (const c of changes) assert.equal(await c.shows(api), true, `${c.what}, after the restart`);
  } finally {
    await server.stop();
  }

  // Deleting the folder gives the fresh archive again.
  fs.rmSync(dir, { recursive: true });
  server = await start(dir);
  try {
    const api = await member(server);
    for (const c of changes) assert.equal(await c.shows(api), false, `${c.what}, in a fresh archive`);
  } finally {
    await server.stop();
  }
});

test('a damaged state file does not keep the archive from starting, and what is sound in it is kept', async () => {
  const dir = path.join(scratch, 'damaged');
  let server = await start(dir);
  try {
    const api = await member(server);
    for (const c of changes) await c.change(api);
  } finally {
    await server.stop();
  }
  const file = path.join(dir, 'state.json');
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  const cases = [
    { what: 'a file cut short', text: fs.readFileSync(file, 'utf8').slice(0, 200), kept: [] },
    { what: 'a file that is not JSON', text: '\u0000\u0001 not json', kept: [] },
    {
      what: 'pieces of the wrong shape beside sound ones',
      text: JSON.stringify({ ...saved, pieces: { ...saved.pieces, posts: { not: 'a list' }, conversations: [{ id: 7 }], library: 'x', requests: null } }),
      kept: ['a cloud save', 'a friend request accepted'],
    },
  ];
  for (const c of cases) {
    fs.writeFileSync(file, c.text);
    server = await start(dir);
    try {
      const api = await member(server);
      for (const change of changes) {
        assert.equal(await change.shows(api), c.kept.includes(change.what), `${c.what}: ${change.what}`);
      }
      // The archive works on and saves again.
      await api('POST', '/posts', { body: 'After the damage.', visibility: 'public' });
      assert.ok(JSON.parse(fs.readFileSync(file, 'utf8')).pieces.posts.some((p) => p.body === 'After the damage.'), c.what);
    } finally {
      await server.stop();
    }
  }
});

test('an archive without a state folder writes nothing and keeps nothing for the next one', async () => {
  const cwd = process.cwd();
  const here = fs.mkdtempSync(path.join(scratch, 'cwd-'));
  process.chdir(here);
  try {
    let server = await start();
    try {
      const api = await member(server);
      for (const c of changes) await c.change(api);
    } finally {
      await server.stop();
    }
    assert.deepEqual(fs.readdirSync(here), []);
    server = await start();
    try {
      const api = await member(server);
      for (const c of changes) assert.equal(await c.shows(api), false, c.what);
    } finally {
      await server.stop();
    }
  } finally {
    process.chdir(cwd);
  }
});
