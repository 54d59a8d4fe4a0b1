// The client installer the archive publishes: GET /api/client/download answers the file
// with its SHA-256 in "x-quellmoor-sha256". The demo archive publishes a small generated
// installer; a bare archive publishes none (404).
//
// Control: POST /__control/client-installer {bodyBase64} publishes those bytes, {size}
// a generated file of that size, {published: false} withdraws it. Faults on
// "/api/client/download" script cuts, other headers and empty bodies.
import crypto from 'node:crypto';

import { ApiError } from '../lib/server.js';

const installers = new WeakMap();  // archive -> Buffer or null

// A stand-in for a Windows installer: an "MZ" header and deterministic filler, so its
// digest is the same on every run.
export function generatedInstaller(size = 48 * 1024) {
  const out = Buffer.alloc(size);
  let block = crypto.createHash('sha256').update('quellmoor-setup-0.9.1').digest();
  for (let at = 0; at < size; at += block.length) {
    block.copy(out, at, 0, Math.min(block.length, size - at));
    block = crypto.createHash('sha256').update(block).digest();
  }
  if (size >= 2) out.write('MZ', 0, 'latin1');
  return out;
}

function installerOf(archive) {
  if (!installers.has(archive)) installers.set(archive, archive.games.length ? generatedInstaller() : null);
  return installers.get(archive);
}

export function register(router) {
  router.get('/client/download', ({ res, archive }) => {
    const bytes = installerOf(archive);
    if (!bytes) throw new ApiError(404, 'This archive has no client installer published.');
    res.writeHead(200, {
      'Content-Type': 'application/vnd.microsoft.portable-executable',
      'Content-Length': bytes.length,
      'Content-Disposition': 'attachment; filename="Quellmoor-Setup.exe"',
      'x-quellmoor-sha256': crypto.createHash('sha256').update(bytes).digest('hex'),
    });
    res.end(bytes);
    return undefined;
  });

  (router.controls || (router.controls = new Map())).set('POST /__control/client-installer', ({ server, input }) => {
    const archive = server.archive;
    let bytes = null;
    if (input && typeof input.bodyBase64 === 'string') bytes = Buffer.from(input.bodyBase64, 'base64');
    else if (input && Number.isInteger(input.size)) bytes = generatedInstaller(input.size);
    else if (!input || input.published !== false) bytes = generatedInstaller();
    installers.set(archive, bytes);
    return { published: !!bytes, sha256: bytes ? crypto.createHash('sha256').update(bytes).digest('hex') : null };
  });
}
