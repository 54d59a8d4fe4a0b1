// What the demo archive remembers between runs, as a real archive would: members'
// tokens and devices, their profile settings and mutes, problem reports, uploads and
// which notifications were read or dismissed. Everything else (catalogue, posts,
// messages) is rebuilt from the demo data on every start. Route files that hold
// state of their own add a piece with `persistPiece`.
import fs from 'node:fs';
import path from 'node:path';

const FORMAT = 1;
const pieces = new Map();  // name -> { save(archive, dir) -> JSON value, load(archive, value, dir) }

export function persistPiece(name, piece) {
  pieces.set(name, piece);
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
  load: (archive, value) => { archive.mutes = value; },
});

persistPiece('bugs', {
  save: (archive) => archive.bugs || [],
  load: (archive, value) => { archive.bugs = value; },
});

// One folder, one `state.json` written whole (through a temporary file and a rename,
// so a crash mid-write leaves the previous state), plus whatever files pieces keep.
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
    if (!saved || saved.format !== FORMAT || typeof saved.pieces !== 'object') {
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
    const tmp = `${this.file}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(out));
    fs.renameSync(tmp, this.file);
  }
}
