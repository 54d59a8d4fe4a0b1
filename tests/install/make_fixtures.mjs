// Writes the ZIP fixtures of the install tests into the folder given as the only
// argument, with an "<name>.expected" tree beside each archive whose content the
// tests compare byte for byte. Needs node, bzip2 and zstd.
//
//   node tests/install/make_fixtures.mjs build/tests/install/fixtures

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { compress, writeZip } from './zipwriter.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: make_fixtures.mjs OUTPUT_FOLDER');
  process.exit(2);
}
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

// Deterministic content: text that compresses like game data files do, and noise that does not.
function text(bytes, seed) {
  const words = ['quell', 'moor', 'archive', 'level', 'texture', 'sound', 'mesh', 'save', 'map', 'bridge'];
  let x = seed >>> 0 || 1;
  const parts = [];
  let len = 0;
  while (len < bytes) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    const w = `${words[x % words.length]}${x % 97} `;
    parts.push(w);
    len += w.length;
  }
  return Buffer.from(parts.join('')).subarray(0, bytes);
}
function noise(bytes, seed) {
  const b = Buffer.alloc(bytes);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < bytes; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    b[i] = x & 0xff;
  }
  return b;
}

function expectTree(name, files) {
  const root = join(out, `${name}.expected`);
  mkdirSync(root, { recursive: true });
  for (const [path, data] of Object.entries(files)) {
    if (path.endsWith('/')) {
      mkdirSync(join(root, path), { recursive: true });
      continue;
    }
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), data);
  }
}

const MiB = 1 << 20;

// Every method, entries larger than the 1 MiB read buffer, empty entries, folders,
// data descriptors and Zip64 extra fields.
{
  const f = {
    'stored.bin': noise(MiB + MiB / 2, 1),
    'deflate.txt': text(3 * MiB, 2),
    'bzip2.txt': text(MiB + 12345, 3),
    // Not a multiple of 128 KiB: bsdtar 3.6 fails on Zstandard entries of such sizes.
    'zstd.txt': text(3 * MiB + 1234, 4),
    'zstd-small.bin': noise(10, 5),
    'zstd-noise.bin': noise(MiB + 7, 6),
    'empty.txt': Buffer.alloc(0),
    'empty-deflate.txt': Buffer.alloc(0),
    'dir/nested/deep.txt': text(5000, 7),
    'dd/deflate.txt': text(200000, 8),
    'dd/zstd.bin': text(200000, 9),
    'z64/stored.bin': noise(70000, 10),
    'z64/zstd.txt': text(300000, 11),
    'z64/bzip2.txt': text(100000, 12),
    'dot.txt': text(100, 13),
  };
  writeZip(join(out, 'methods.zip'), [
    { name: 'stored.bin', data: f['stored.bin'], method: 0 },
    { name: 'deflate.txt', data: f['deflate.txt'], method: 8 },
    { name: 'bzip2.txt', data: f['bzip2.txt'], method: 12 },
    { name: 'zstd.txt', data: f['zstd.txt'], method: 93 },
    { name: 'zstd-small.bin', data: f['zstd-small.bin'], method: 93 },
    { name: 'zstd-noise.bin', data: f['zstd-noise.bin'], method: 93 },
    { name: 'empty.txt', data: f['empty.txt'], method: 0 },
    { name: 'empty-deflate.txt', data: f['empty-deflate.txt'], method: 8 },
    { name: 'dir/', data: '', host: 3, mode: 0o40755 },
    { name: 'dir/nested/deep.txt', data: f['dir/nested/deep.txt'], method: 8, host: 3, mode: 0o100644 },
    { name: 'dd/deflate.txt', data: f['dd/deflate.txt'], method: 8, descriptor: true },
    { name: 'dd/zstd.bin', data: f['dd/zstd.bin'], method: 93, descriptor: true },
    { name: 'z64/stored.bin', data: f['z64/stored.bin'], method: 0, zip64: true },
    { name: 'z64/zstd.txt', data: f['z64/zstd.txt'], method: 93, zip64: true, descriptor: true },
    { name: 'z64/bzip2.txt', data: f['z64/bzip2.txt'], method: 12, zip64: true },
    { name: './dot.txt', data: f['dot.txt'], method: 8 },
  ]);
  expectTree('methods', { ...f, 'dir/': '' });
}

// Zip64 end records (the 16- and 32-bit counts and offsets all set to their maximum).
{
  const f = { 'a.txt': text(40000, 20), 'b.bin': noise(3000, 21), 'c.txt': text(70000, 22), 'd.txt': text(9000, 23) };
  writeZip(
    join(out, 'zip64.zip'),
    [
      { name: 'a.txt', data: f['a.txt'], method: 8, zip64: true, descriptor: true },
      { name: 'b.bin', data: f['b.bin'], method: 0, zip64: true },
      { name: 'c.txt', data: f['c.txt'], method: 93, zip64: true, descriptor: true },
      { name: 'd.txt', data: f['d.txt'], method: 12, zip64: true },
    ],
    { zip64End: true },
  );
  expectTree('zip64', f);
}

// Name decoding: code page 437, the UTF-8 flag, the Unicode path field (and a stale one).
writeZip(join(out, 'names.zip'), [
  { name: Buffer.from([0x63, 0x61, 0x66, 0x82, 0x2e, 0x74, 0x78, 0x74]), data: 'cp437' },      // caf\x82.txt
  { name: '日本語.txt', data: 'utf8', utf8: true },
  { name: Buffer.from('na\u00efve.txt', 'utf8'), data: 'unflagged' },                          // UTF-8 bytes, no flag
  { name: Buffer.from([0x81, 0x62, 0x65, 0x72, 0x2e, 0x74, 0x78, 0x74]), data: 'field', unicodePath: 'Über-поле.txt' },
  { name: 'stale.txt', data: 'stale', unicodePath: 'renamed.txt', unicodePathCrc: 12345 },
]);

// Names that must be skipped, beside three that must not.
writeZip(join(out, 'unsafe.zip'), [
  { name: 'good.txt', data: 'good' },
  { name: '../up.txt', data: 'bad' },
  { name: 'a/../../up2.txt', data: 'bad' },
  { name: 'a/../inside.txt', data: 'bad' },
  { name: '..\\win.txt', data: 'bad' },
  { name: 'a\\..\\inside2.txt', data: 'bad' },
  { name: 'a/b/..', data: 'bad' },
  { name: '..', data: 'bad' },
  { name: '/abs.txt', data: 'bad' },
  { name: '\\abs2.txt', data: 'bad' },
  { name: 'C:/drive.txt', data: 'bad' },
  { name: 'c:drive2.txt', data: 'bad' },
  { name: 'C:\\drive3.txt', data: 'bad' },
  { name: '//server/share/unc.txt', data: 'bad' },
  { name: '\\\\server\\share\\unc2.txt', data: 'bad' },
  { name: '\\\\?\\C:\\verbatim.txt', data: 'bad' },
  { name: '.', data: 'bad' },
  { name: './', data: '' },
  { name: './/./', data: '' },
  { name: Buffer.from('nul\0.txt', 'latin1'), data: 'bad' },
  { name: Buffer.from('dir/nul\0', 'latin1'), data: 'bad' },
  { name: Buffer.from('nul-field.txt', 'latin1'), data: 'bad', unicodePath: 'field\0.txt' },
  { name: 'link', data: 'good.txt', host: 3, mode: 0o120777 },
  { name: 'sub/link-up', data: '../../etc/passwd', host: 3, mode: 0o120777 },
  { name: 'dos-attrs.txt', data: 'dos', host: 0, mode: 0o120777, dosAttr: 0x20 },
  { name: 'unix-file.txt', data: 'unix', host: 3, mode: 0o100644 },
]);

// Modes as the archive recorded them: made on Unix (host 3) or elsewhere (host 0 with a
// Unix mode all the same, as some tools write), and a folder only its owner may enter.
writeZip(join(out, 'modes.zip'), [
  { name: 'unix-0755', data: 'a', host: 3, mode: 0o100755 },
  { name: 'unix-0700', data: 'b', host: 3, mode: 0o100700 },
  { name: 'unix-0711', data: 'c', host: 3, mode: 0o100711 },
  { name: 'unix-4755', data: 'd', host: 3, mode: 0o104755 },
  { name: 'unix-7777', data: 'e', host: 3, mode: 0o107777 },
  { name: 'unix-0777', data: 'f', host: 3, mode: 0o100777 },
  { name: 'unix-0644', data: 'g', host: 3, mode: 0o100644 },
  { name: 'dos-0755', data: 'h', host: 0, mode: 0o100755 },
  { name: 'folder/', data: '', host: 3, mode: 0o40700 },
  { name: 'folder/inside', data: 'i', host: 3, mode: 0o100755 },
]);

// The same output path twice, and two names that differ only in letter case.
writeZip(join(out, 'dup-backslash.zip'), [
  { name: 'first.txt', data: '1' },
  { name: 'd/f.txt', data: '2' },
  { name: 'd\\f.txt', data: '3' },
]);
writeZip(join(out, 'dup-double.zip'), [
  { name: 'first.txt', data: '1' },
  { name: 'd/f.txt', data: '2' },
  { name: 'd//f.txt', data: '3' },
]);
writeZip(join(out, 'dup-dot.zip'), [
  { name: 'd/./f.txt', data: '2' },
  { name: 'd/f.txt', data: '3' },
]);
writeZip(join(out, 'case.zip'), [
  { name: 'Case.txt', data: 'upper' },
  { name: 'case.txt', data: 'lower' },
]);

// A stored CRC that does not match, for each method (the last one checked by us, not libzip).
for (const [label, method] of [['stored', 0], ['deflate', 8], ['bzip2', 12], ['zstd', 93]]) {
  writeZip(join(out, `badcrc-${label}.zip`), [
    { name: 'bad.txt', data: text(50000, 30), method, crc: 0x12345678 },
  ]);
}
// Compressed streams cut short, with headers that agree with the cut.
writeZip(join(out, 'truncated-deflate.zip'), [{ name: 'cut.txt', data: noise(100000, 31), method: 8, cut: 5000 }]);
writeZip(join(out, 'truncated-zstd.zip'), [{ name: 'cut.txt', data: noise(100000, 32), method: 93, cut: 5000 }]);
writeZip(join(out, 'truncated-bzip2.zip'), [{ name: 'cut.txt', data: text(100000, 33), method: 12, cut: 500 }]);
// Entries whose recorded size is wrong while the CRC is right, for each method.
for (const [label, method] of [['stored', 0], ['deflate', 8], ['bzip2', 12], ['zstd', 93]]) {
  writeZip(join(out, `${label}-longer.zip`), [{ name: 'long.txt', data: text(20000, 34), method, size: 10000 }]);
  writeZip(join(out, `${label}-shorter.zip`), [{ name: 'short.txt', data: text(20000, 35), method, size: 30000 }]);
}
// A Deflate stream whose first block has the reserved block type.
{
  const data = text(50000, 36);
  const compressed = Buffer.from(compress(8, data));
  compressed[0] |= 0x06;
  writeZip(join(out, 'corrupt-deflate.zip'), [{ name: 'bad.txt', data, method: 8, compressed }]);
}

// Methods we do not read, and encryption, each behind files that must not be written.
for (const method of [1, 6, 9, 14, 95, 98]) {
  writeZip(join(out, `method-${method}.zip`), [
    { name: 'folder/', data: '' },
    { name: 'before.txt', data: text(1000, 40), method: 8 },
    { name: 'folder/other.bin', data: 'x', method },
    { name: 'after.txt', data: 'after' },
  ]);
}
writeZip(join(out, 'encrypted.zip'), [
  { name: 'before.txt', data: text(1000, 41), method: 8 },
  { name: 'secret.txt', data: 'not really encrypted', method: 0, encrypted: true },
  { name: 'after.txt', data: 'after' },
]);
writeZip(join(out, 'encrypted-aes.zip'), [
  { name: 'before.txt', data: text(1000, 42), method: 8 },
  { name: 'secret.txt', data: 'not really encrypted', method: 8, aes: true },
]);

// Damaged local headers behind a good entry: the central directory alone looks fine.
writeZip(join(out, 'local-signature.zip'), [
  { name: 'before.txt', data: text(1000, 43), method: 8 },
  { name: 'damaged.txt', data: text(1000, 44), method: 8, localSignature: 0x08074b50 },
  { name: 'after.txt', data: 'after' },
]);
writeZip(join(out, 'local-length.zip'), [
  { name: 'before.txt', data: text(1000, 45), method: 8 },
  { name: 'damaged.txt', data: text(1000, 46), method: 8, localExtraLength: 0xfff0 },
]);
writeZip(join(out, 'local-length-zip64.zip'), [
  { name: 'before.txt', data: text(1000, 47), method: 8, zip64: true },
  { name: 'damaged.txt', data: text(1000, 48), method: 0, zip64: true, localExtraLength: 0xfff0 },
]);

// Entries whose paths meet links already in the destination (the test makes the links).
writeZip(join(out, 'over-links.zip'), [
  { name: 'link.txt', data: 'archive 1' },
  { name: 'dangling.txt', data: 'archive 2' },
  { name: 'hard.txt', data: 'archive 3' },
  { name: 'sub/file.txt', data: 'archive 4' },
  { name: 'linkdir/', data: '' },
  { name: 'linkdir/deeper/inner.txt', data: 'archive 5', method: 8 },
]);

// Worker counts.
writeZip(join(out, 'folders.zip'), [{ name: 'a/', data: '' }, { name: 'a/b/', data: '' }, { name: 'c\\', data: '' }]);
writeZip(
  join(out, 'three.zip'),
  [0, 1, 2].map((i) => ({ name: `f${i}.txt`, data: text(1000 * (i + 1), 50 + i), method: 8 })),
);
writeZip(
  join(out, 'hundred.zip'),
  Array.from({ length: 100 }, (_, i) => ({ name: `many/f${i}.bin`, data: noise(100 + i * 37, 60 + i), method: i % 2 ? 93 : 8 })),
);

writeFileSync(join(out, 'not-a-zip.zip'), 'this is not a zip archive\n');

// A small game package for the install tests: its executable, data, and tools that
// must not be taken for the game.
writeZip(join(out, 'demo-game.zip'), [
  { name: 'Demo Game/', data: '' },
  { name: 'Demo Game/DemoGame.exe', data: noise(3000, 70), method: 8 },
  { name: 'Demo Game/setup.exe', data: noise(9000, 71), method: 8 },
  { name: 'Demo Game/data/level1.pak', data: text(50000, 72), method: 93 },
  { name: 'Demo Game/data/readme.txt', data: text(700, 73), method: 0 },
]);

writeFileSync(join(out, 'stamp'), 'ok\n');
