// What the demo archive remembers between runs, as a real archive would: members'
// tokens and devices, their profile settings and mutes, problem reports, uploads, which
// notifications were read or dismissed, posts with their comments and reactions,
// conversations with their messages and reactions, libraries (games added, favourites,
// play time, achievements, groups), friendships, game requests and their votes, and
// cloud saves. The catalogue and the rest are rebuilt from the demo data on every
// start. Route files that hold state of their own add a piece with `persistPiece`.
import fs from 'node:fs';
import path from 'node:path';

const FORMAT = 1;
const pieces = new Map();  // name -> { save(archive, dir) -> JSON value, load(archive, value, dir) }

export function persistPiece(name, piece) {
  pieces.set(name, piece);
}

// A piece is taken back only whole and in the shape the routes rely on; otherwise its
// load throws and the archive keeps that piece as the demo data built it.
export function expectShape(ok, what) {
  if (!ok) throw new Error(`it is not ${what}`);
}
export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const isListOf = (v, item) => Array.isArray(v) && v.every(item);
const isRecordOf = (v, value) => isRecord(v) && Object.values(v).every(value);

// Writes `bytes` to `file` through a temporary file, flushed, and a rename, so a crash
// mid-write leaves the previous file or none, never a part of one.
export function writeFileAtomic(file, bytes) {
  const tmp = `${file}.tmp`;
  const fd = fs.openSync(tmp, 'w');
  try {
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
}

// Profile fields a member can change (PATCH /profile) and so expects to find again.
const PROFILE_FIELDS = ['displayName', 'bio', 'accentColor', 'country', 'pronouns', 'tagline', 'bannerPosition', 'links', 'visibility', 'showActivity'];

persistPiece('sessions', {
  save: (archive) => ({ tokens: [...archive.tokens], devices: archive.devices, nextId: archive.nextId }),
  load: (archive, value) => {
    archive.tokens = new Map(value.tokens.filter(([, t]) => archive.userById(t.userId)));
    archive.devices = value.devices.filter((d) => archive.userById(d.userId));
    archive.nextId = Math.max(archive.nextId, Number(value.nextId) || 0);
  },
});

persistPiece('profiles', {
  save: (archive) => Object.fromEntries(archive.users.map((u) => [u.id, Object.fromEntries(PROFILE_FIELDS.filter((k) => k in u).map((k) => [k, u[k]]))])),
  load: (archive, value) => {
    for (const u of archive.users) Object.assign(u, value[u.id] || {});
  },
});

persistPiece('mutes', {
  save: (archive) => archive.mutes,
  load: (archive, value) => {
    expectShape(isRecordOf(value, (list) => isListOf(list, isText)), 'the mutes of members');
    archive.mutes = value;
  },
});

persistPiece('bugs', {
  save: (archive) => archive.bugs || [],
  load: (archive, value) => {
    expectShape(isListOf(value, isRecord), 'a list of problem reports');
    archive.bugs = value;
  },
});

// Posts with their comments and reactions; those of members no longer in the demo data go.
persistPiece('posts', {
  save: (archive) => archive.posts,
  load: (archive, value) => {
    expectShape(isListOf(value, (p) => isRecord(p) && isText(p.id) && isText(p.authorId) && isListOf(p.comments, isRecord)
      && Array.isArray(p.media) && isRecord(p.reactions) && isRecord(p.myReactions)), 'a list of posts');
    archive.posts = value.filter((p) => archive.userById(p.authorId));
  },
});

const isMessage = (m) => isRecord(m) && isText(m.id) && isText(m.senderId) && isListOf(m.reactions, (r) => isRecord(r) && isListOf(r.users, isText))
  && Array.isArray(m.attachments);

// Conversations with their messages, reactions and read marks.
persistPiece('conversations', {
  save: (archive) => archive.conversations,
  load: (archive, value) => {
    expectShape(isListOf(value, (c) => isRecord(c) && isText(c.id) && isListOf(c.memberIds, isText) && isRecord(c.left)
      && isRecord(c.lastRead) && isListOf(c.messages, isMessage)), 'a list of conversations');
    archive.conversations = value.filter((c) => c.memberIds.every((id) => archive.userById(id)));
  },
});

// Each member's games (in the library, favourite, play time, achievements) and groups.
persistPiece('library', {
  save: (archive) => ({ plays: archive.plays, collections: archive.collections }),
  load: (archive, value) => {
    expectShape(isRecord(value) && isRecordOf(value.plays, (mine) => isRecordOf(mine, isRecord))
      && isRecordOf(value.collections, (groups) => isListOf(groups, (g) => isRecord(g) && isText(g.id) && isListOf(g.gameIds, isText))),
    'the members\' libraries');
    archive.plays = value.plays;
    archive.collections = value.collections;
  },
});

persistPiece('friendships', {
  save: (archive) => archive.friendships,
  load: (archive, value) => {
    expectShape(isListOf(value, (f) => isRecord(f) && isText(f.a) && isText(f.b) && isText(f.status)), 'a list of friendships');
    archive.friendships = value.filter((f) => archive.userById(f.a) && archive.userById(f.b));
  },
});

// Game requests with their votes.
persistPiece('requests', {
  save: (archive) => archive.requests,
  load: (archive, value) => {
    expectShape(isListOf(value, (r) => isRecord(r) && isText(r.id) && isText(r.title) && isText(r.status) && isListOf(r.voters, isText)),
      'a list of game requests');
    archive.requests = value;
  },
});

// One folder, one `state.json` written whole (through a temporary file and a rename,
// so a crash mid-write leaves the previous state), plus whatever files pieces keep.
// A piece that cannot be read back leaves that piece as built; the others are restored.
export class StateFolder {
  constructor(dir) {
    this.dir = path.resolve(dir);
    this.file = path.join(this.dir, 'state.json');
    fs.mkdirSync(this.dir, { recursive: true });
  }

  // Applies the saved state to a freshly built archive; a missing, unreadable or foreign
  // file leaves the archive as built and says why on standard error.
  load(archive) {
    let saved;
    try {
      saved = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    } catch (err) {
      if (err.code !== 'ENOENT') process.stderr.write(`fake archive: ignoring ${this.file}: ${err.message}\n`);
      return false;
    }
    if (!isRecord(saved) || saved.format !== FORMAT || !isRecord(saved.pieces)) {
      process.stderr.write(`fake archive: ignoring ${this.file}: not a state file of this archive\n`);
      return false;
    }
    for (const [name, piece] of pieces) {
      if (!(name in saved.pieces)) continue;
      try {
        piece.load(archive, saved.pieces[name], this.dir);
      } catch (err) {
        process.stderr.write(`fake archive: could not restore ${name}: ${err.message}\n`);
      }
    }
    return true;
  }

  save(archive) {
    const out = { format: FORMAT, savedAt: new Date().toISOString(), pieces: {} };
    for (const [name, piece] of pieces) out.pieces[name] = piece.save(archive, this.dir);
    writeFileAtomic(this.file, JSON.stringify(out));
  }
}
