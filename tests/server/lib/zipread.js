// Reading the ZIP archives members upload as saves: the central directory, and each
// entry's bytes (stored or Deflate). Enough to fingerprint a save the way the client
// does; anything else is refused as unreadable.
import zlib from 'node:zlib';

export class ZipError extends Error {}

function endOfDirectory(buf) {
  for (let i = buf.length - 22; i >= Math.max(0, buf.length - 22 - 65535); i -= 1) {
    if (buf.readUInt32LE(i) === 0x06054b50) return i;
  }
  throw new ZipError('no end of central directory');
}

// [{ name (Buffer), isDir, data (Buffer) }] in directory order.
export function readZip(buf) {
  const end = endOfDirectory(buf);
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const entries = [];
  for (let n = 0; n < count; n += 1) {
    if (at + 46 > buf.length || buf.readUInt32LE(at) !== 0x02014b50) throw new ZipError('damaged central directory');
    const method = buf.readUInt16LE(at + 10);
    const packedSize = buf.readUInt32LE(at + 20);
    const size = buf.readUInt32LE(at + 24);
    const nameLength = buf.readUInt16LE(at + 28);
    const extraLength = buf.readUInt16LE(at + 30);
    const commentLength = buf.readUInt16LE(at + 32);
    const offset = buf.readUInt32LE(at + 42);
    const name = buf.subarray(at + 46, at + 46 + nameLength);
    at += 46 + nameLength + extraLength + commentLength;

    if (offset + 30 > buf.length || buf.readUInt32LE(offset) !== 0x04034b50) throw new ZipError('damaged local header');
    const start = offset + 30 + buf.readUInt16LE(offset + 26) + buf.readUInt16LE(offset + 28);
    const packed = buf.subarray(start, start + packedSize);
    let data;
    if (method === 0) data = packed;
    else if (method === 8) data = zlib.inflateRawSync(packed);
    else throw new ZipError(`compression method ${method}`);
    if (data.length !== size) throw new ZipError('an entry has the wrong size');
    entries.push({ name, isDir: name.length > 0 && name[name.length - 1] === 0x2f, data });
  }
  return entries;
}

// SHA-256 over the files in byte order of their names: name, one 0 byte, contents.
export function contentDigest(entries, hash) {
  const files = entries.filter((e) => !e.isDir).sort((a, b) => Buffer.compare(a.name, b.name));
  for (const f of files) {
    hash.update(f.name);
    hash.update(Buffer.alloc(1));
    hash.update(f.data);
  }
  return hash.digest('hex');
}
