// A small ZIP writer for test fixtures. It writes the headers itself so that a test
// can ask for things ordinary tools will not make: Zstandard entries, forced Zip64
// records, data descriptors, wrong CRCs, cut-short streams, raw name bytes, NULs.
// Compressed bytes come from node's zlib (Deflate) and the bzip2 and zstd tools.

import { deflateRawSync } from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function compress(method, data) {
  switch (method) {
    case 0:
      return data;
    case 8:
      return deflateRawSync(data, { level: 6 });
    case 12:
      return execFileSync('bzip2', ['-c', '-9'], { input: data, maxBuffer: 1 << 30 });
    case 93:
      return execFileSync('zstd', ['-c', '-q', '-3', '--no-check'], { input: data, maxBuffer: 1 << 30 });
    default:
      // Methods we only need to be refused: the bytes are never decoded.
      return Buffer.from(data);
  }
}

function u16(v) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(v);
  return b;
}
function u32(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
}
function u64(v) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(v));
  return b;
}

// One entry:
//   name: string (written as UTF-8 bytes) or Buffer (raw bytes)
//   data: Buffer or string; method: 0, 8, 12, 93 or any other number
//   utf8: set general-purpose bit 11
//   unicodePath: string for an Info-ZIP 0x7075 field (its CRC covers the raw name)
//   unicodePathCrc: override that CRC (a stale field)
//   host: version-made-by host byte (3 Unix, 0 DOS); mode: Unix mode (upper 16 bits)
//   dosAttr: low 16 bits of the external attributes
//   descriptor: data descriptor after the data (bit 3), sizes and CRC 0 in the local header
//   zip64: Zip64 extra fields with the 32-bit sizes and offset set to 0xFFFFFFFF
//   encrypted: bit 0 (traditional encryption; the data is left as it is)
//   aes: a WinZip AES entry (method 99, an 0x9901 field naming the real method)
//   crc: stored CRC override; cut: bytes dropped from the end of the compressed data
//   size: recorded uncompressed size override
//   localSignature: the local header's signature; localExtraLength: its extra field length
//     as written (the field's bytes stay as they are)
export function buildZip(entries, opts = {}) {
  const parts = [];
  const central = [];
  let offset = 0;
  const push = (b) => {
    parts.push(b);
    offset += b.length;
  };
  for (const e of entries) {
    const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data ?? '');
    const realMethod = e.method ?? 0;
    const method = e.aes ? 99 : realMethod;
    let comp = e.compressed ?? compress(realMethod, data);
    if (e.cut) comp = comp.subarray(0, comp.length - e.cut);
    const crc = e.crc ?? crc32(data);
    const size = e.size ?? data.length;
    const name = Buffer.isBuffer(e.name) ? e.name : Buffer.from(e.name, 'utf8');
    let flags = 0;
    if (e.encrypted || e.aes) flags |= 1;
    if (e.descriptor) flags |= 8;
    if (e.utf8) flags |= 0x800;
    const zip64 = !!e.zip64;
    const version = zip64 ? 45 : 20;

    const extraCommon = [];
    if (e.unicodePath !== undefined) {
      const up = Buffer.from(e.unicodePath, 'utf8');
      const body = Buffer.concat([Buffer.from([1]), u32(e.unicodePathCrc ?? crc32(name)), up]);
      extraCommon.push(Buffer.concat([u16(0x7075), u16(body.length), body]));
    }

    if (e.aes) {
      const body = Buffer.concat([u16(2), Buffer.from('AE'), Buffer.from([3]), u16(realMethod)]);
      extraCommon.push(Buffer.concat([u16(0x9901), u16(body.length), body]));
    }

    const localOffset = offset;
    const localExtra = [...extraCommon];
    if (zip64) {
      const body = Buffer.concat([u64(e.descriptor ? 0 : size), u64(e.descriptor ? 0 : comp.length)]);
      localExtra.unshift(Buffer.concat([u16(1), u16(body.length), body]));
    }
    const lx = Buffer.concat(localExtra);
    const lcrc = e.descriptor ? 0 : crc;
    const lcomp = zip64 ? 0xffffffff : e.descriptor ? 0 : comp.length;
    const lsize = zip64 ? 0xffffffff : e.descriptor ? 0 : size;
    push(
      Buffer.concat([
        u32(e.localSignature ?? 0x04034b50), u16(version), u16(flags), u16(method), u16(0), u16(0x21),
        u32(lcrc), u32(lcomp), u32(lsize), u16(name.length), u16(e.localExtraLength ?? lx.length), name, lx,
      ]),
    );
    push(comp);
    if (e.descriptor) {
      const sizes = zip64 ? Buffer.concat([u64(comp.length), u64(size)]) : Buffer.concat([u32(comp.length), u32(size)]);
      push(Buffer.concat([u32(0x08074b50), u32(crc), sizes]));
    }

    const cExtra = [...extraCommon];
    if (zip64) {
      const body = Buffer.concat([u64(size), u64(comp.length), u64(localOffset)]);
      cExtra.unshift(Buffer.concat([u16(1), u16(body.length), body]));
    }
    const cx = Buffer.concat(cExtra);
    const host = e.host ?? 0;
    const mode = e.mode ?? 0;
    const external = ((mode & 0xffff) * 0x10000 + ((e.dosAttr ?? 0) & 0xffff)) >>> 0;
    central.push(
      Buffer.concat([
        u32(0x02014b50), u16((host << 8) | version), u16(version), u16(flags), u16(method), u16(0), u16(0x21),
        u32(crc), u32(zip64 ? 0xffffffff : comp.length), u32(zip64 ? 0xffffffff : size),
        u16(name.length), u16(cx.length), u16(0), u16(0), u16(0), u32(external),
        u32(zip64 ? 0xffffffff : localOffset), name, cx,
      ]),
    );
  }
  const cdOffset = offset;
  const cd = Buffer.concat(central);
  push(cd);
  if (opts.zip64End) {
    const z64Offset = offset;
    push(
      Buffer.concat([
        u32(0x06064b50), u64(44), u16(45), u16(45), u32(0), u32(0),
        u64(entries.length), u64(entries.length), u64(cd.length), u64(cdOffset),
      ]),
    );
    push(Buffer.concat([u32(0x07064b50), u32(0), u64(z64Offset), u32(1)]));
    push(
      Buffer.concat([
        u32(0x06054b50), u16(0), u16(0), u16(0xffff), u16(0xffff), u32(0xffffffff), u32(0xffffffff), u16(0),
      ]),
    );
  } else {
    push(
      Buffer.concat([
        u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length), u32(cd.length), u32(cdOffset), u16(0),
      ]),
    );
  }
  return Buffer.concat(parts);
}

export function writeZip(path, entries, opts) {
  writeFileSync(path, buildZip(entries, opts));
}
