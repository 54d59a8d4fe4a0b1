// The demo archive's downloadable packages: small real ZIP files whose "game" is a
// shell script named like a Windows program, so that a download can be installed and
// launched on this machine. The bytes are made from fixed seeds, so every start of the
// server builds the same packages with the same digests; they are built once per
// process, on first use.
import crypto from 'node:crypto';
import zlib from 'node:zlib';

export const CHUNK_BYTES = 10 * 1024 * 1024;

// Pseudo-random bytes that never change for a seed (an AES-CTR key stream).
export function seededBytes(seed, size) {
  const key = crypto.createHash('sha256').update(`quellmoor-demo:${seed}`).digest();
  const cipher = crypto.createCipheriv('aes-128-ctr', key.subarray(0, 16), key.subarray(16, 32));
  return Buffer.concat([cipher.update(Buffer.alloc(size)), cipher.final()]);
}

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  if (typeof zlib.crc32 === 'function') return zlib.crc32(buf) >>> 0;
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i += 1) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A plain ZIP (no Zip64): stored or Deflate entries with Unix modes and a fixed time.
export function makeZip(entries) {
  const DOS_TIME = (9 << 11) | (30 << 5);              // 09:30:00
  const DOS_DATE = ((2024 - 1980) << 9) | (3 << 5) | 1;  // 2024-03-01
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, 'utf8');
    const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data, 'utf8');
    const method = e.deflate ? 8 : 0;
    const packed = method === 8 ? zlib.deflateRawSync(data, { level: 6 }) : data;
    const crc = crc32(data);
    const mode = e.mode ?? 0o644;

    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);  // names are UTF-8
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(DOS_TIME, 10);
    local.writeUInt16LE(DOS_DATE, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, packed);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4);  // made on Unix, so the modes count
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(DOS_TIME, 12);
    central.writeUInt16LE(DOS_DATE, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(((0o100000 | mode) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);

    offset += local.length + name.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// The stand-in program: prints and ticks until it is told to stop (or, when
// QM_DEMO_SECONDS is set, for that many seconds), and says goodbye on SIGTERM.
function program(title, lines) {
  return [
    '#!/bin/sh',
    `# ${title}: a stand-in for a game in the Quellmoor demo archive.`,
    `echo "${title} starts."`,
    ...lines.map((l) => `echo "${l}"`),
    `trap 'echo "${title}: closing, progress kept."; exit 0' TERM INT`,
    'i=0',
    'while [ -z "${QM_DEMO_SECONDS:-}" ] || [ "$i" -lt "$QM_DEMO_SECONDS" ]; do',
    '  sleep 1',
    '  i=$((i + 1))',
    `  echo "${title}: $i s"`,
    'done',
    `echo "${title} ends."`,
    '',
  ].join('\n');
}

// What Moss Gardens writes as it starts: its save in the Documents folder (found the
// way the desktop names it) and its progress beside itself, where the archive's
// achievement rules look (data/achievements.js).
const MOSS_PROGRESS = [
  'cd "$(dirname "$0")" || exit 1',
  'config="${XDG_CONFIG_HOME:-$HOME/.config}"',
  '[ -f "$config/user-dirs.dirs" ] && . "$config/user-dirs.dirs"',
  'saves="${XDG_DOCUMENTS_DIR:-$HOME/Documents}/My Games/Moss Gardens/Saves"',
  'mkdir -p "$saves"',
  String.raw`printf 'jars=3\nmoss=green\n' > "$saves/garden1.sav"`,
  String.raw`printf '[Garden]\nJarsGrown = 3\n' > stats.ini`,
  String.raw`printf '{"garden":{"jars":3,"rare":false}}\n' > journal.json`,
  "echo 'Sealed jar 3' >> moss.log",
].join('\n');

// Puts shell lines right after a program's opening comment.
function withProgress(script, lines) {
  const end = script.indexOf('\n', script.indexOf('\n') + 1);
  return `${script.slice(0, end + 1)}${lines}\n${script.slice(end + 1)}`;
}

const RECIPES = {
  'g-moss': {
    title: 'Moss Gardens',
    entries: () => [
      { name: 'MossGardens.exe', data: withProgress(program('Moss Gardens', ['The jars are damp and green.']), MOSS_PROGRESS), mode: 0o755 },
      { name: 'readme.txt', data: 'Moss Gardens\n\nGrow gardens of moss in jars.\n', deflate: true },
      { name: 'data/jars.dat', data: seededBytes('moss-jars', 1536 * 1024) },
    ],
  },
  'g-kestrel': {
    title: 'Kestrel Run',
    entries: () => [
      { name: 'KestrelRun.exe', data: program('Kestrel Run', ['Canyon 1. Engines warm.']), mode: 0o755 },
      { name: 'tracks/canyon-1.trk', data: 'turn left\nturn right\nclimb\n'.repeat(400), deflate: true },
    ],
  },
  // Larger than two chunks, with a short last chunk.
  'g-paper': {
    title: 'Paper Kingdoms',
    entries: () => [
      { name: 'PaperKingdoms.exe', data: program('Paper Kingdoms', ['Fold, cut and conquer.']), mode: 0o755 },
      { name: 'readme.txt', data: 'Paper Kingdoms\n\nFold, cut and conquer.\n', deflate: true },
      { name: 'data/kingdoms.pak', data: seededBytes('paper-kingdoms', 24 * 1024 * 1024 + 345678) },
    ],
  },
};

const built = new Map();

// The package of a demo game, or null: { gameId, title, file: { id, path, sizeBytes, sha256, chunks }, bytes, etag, peerEtag }.
export function packageFor(gameId) {
  if (built.has(gameId)) return built.get(gameId);
  if (!Object.prototype.hasOwnProperty.call(RECIPES, gameId)) return null;
  const recipe = RECIPES[gameId];
  const entries = recipe.entries();
  const bytes = makeZip(entries);
  const chunks = [];
  for (let index = 0; index * CHUNK_BYTES < bytes.length; index += 1) {
    const part = bytes.subarray(index * CHUNK_BYTES, Math.min(bytes.length, (index + 1) * CHUNK_BYTES));
    chunks.push({ index, sha256: sha256(part), sizeBytes: part.length });
  }
  const digest = sha256(bytes);
  const pkg = {
    gameId,
    title: recipe.title,
    fileCount: entries.length,
    bytes,
    etag: serverEtag('strong', digest),
    peerEtag: 'none',
    file: { id: `f-${gameId.slice(2)}-1`, path: `${recipe.title}.zip`, sizeBytes: bytes.length, sha256: digest, chunks },
  };
  built.set(gameId, pkg);
  return pkg;
}

export const ETAG_STYLES = ['strong', 'weak', 'none'];
export const PEER_ETAG_STYLES = ['none', 'own', 'weak'];

// The ETag header the archive sends for a package ('strong' by default), as many
// ordinary servers do: strong, weak (W/"..."; it never matches an If-Range) or none.
function serverEtag(style, digest) {
  if (style === 'weak') return `W/"${digest.slice(0, 32)}"`;
  if (style === 'none') return null;
  return `"${digest.slice(0, 32)}"`;
}

// The ETag header a peer host sends with a chunk: none (the default), a strong tag of
// its own that the archive does not know, or a weak one.
export function peerEtag(pkg, nodeId) {
  if (pkg.peerEtag === 'own') return `"${nodeId}-${pkg.file.sha256.slice(0, 24)}"`;
  if (pkg.peerEtag === 'weak') return `W/"${pkg.file.sha256.slice(0, 32)}"`;
  return null;
}

// A package that a test adds at run time: the bytes as given (not necessarily a ZIP),
// cut into chunks like every other package. `etag` and `peerEtag` pick the styles above.
export function addPackage(gameId, title, bytes, { etag = 'strong', peerEtag: peerStyle = 'none' } = {}) {
  if (!ETAG_STYLES.includes(etag)) throw new Error(`etag is one of ${ETAG_STYLES.join(', ')}`);
  if (!PEER_ETAG_STYLES.includes(peerStyle)) throw new Error(`peerEtag is one of ${PEER_ETAG_STYLES.join(', ')}`);
  const chunks = [];
  for (let index = 0; index * CHUNK_BYTES < bytes.length; index += 1) {
    const part = bytes.subarray(index * CHUNK_BYTES, Math.min(bytes.length, (index + 1) * CHUNK_BYTES));
    chunks.push({ index, sha256: sha256(part), sizeBytes: part.length });
  }
  const digest = sha256(bytes);
  const pkg = {
    gameId,
    title,
    fileCount: 1,
    bytes,
    etag: serverEtag(etag, digest),
    peerEtag: peerStyle,
    file: { id: `f-${gameId}-1`, path: `${title}.zip`, sizeBytes: bytes.length, sha256: digest, chunks },
  };
  built.set(gameId, pkg);
  return pkg;
}

export function packagedGameIds() {
  return Object.keys(RECIPES);
}
