// Cloud saves: each member's save slots per game, every upload kept as a version in
// memory. The status compares the client's content digest with the newest version's
// and with the base the client last synchronised with.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { ApiError, reply } from '../lib/server.js';
import { expectShape, isRecord, persistPiece, writeFileAtomic } from '../lib/state.js';
import { ZipError, contentDigest, readZip } from '../lib/zipread.js';

const stores = new WeakMap();  // archive -> Map(userId -> [slot])

// Kept between runs of the demo archive: the slots and their versions in the state file,
// each version's archive in saves/<version id>.zip (written once; an id is never reused).
// A version whose archive is missing is left out.
persistPiece('saves', {
  save: (archive, dir) => {
    const members = stores.get(archive) || new Map();
    fs.mkdirSync(path.join(dir, 'saves'), { recursive: true });
    return [...members].map(([userId, slots]) => [userId, slots.map((slot) => ({
      ...slot,
      versions: slot.versions.map(({ archive: bytes, ...version }) => {
        const file = path.join(dir, 'saves', `${version.id}.zip`);
        if (!fs.existsSync(file)) writeFileAtomic(file, bytes);
        return version;
      }),
    }))]);
  },
  load: (archive, value, dir) => {
    expectShape(Array.isArray(value) && value.every((m) => Array.isArray(m) && typeof m[0] === 'string' && Array.isArray(m[1])
      && m[1].every((slot) => isRecord(slot) && typeof slot.id === 'string' && Array.isArray(slot.versions)
        && slot.versions.every((v) => isRecord(v) && typeof v.id === 'string'))), 'the members\' save slots');
    const members = new Map();
    for (const [userId, slots] of value) {
      if (!archive.userById(userId)) continue;
      members.set(userId, slots.map((slot) => ({
        ...slot,
        versions: slot.versions.flatMap((version) => {
          const file = path.join(dir, 'saves', `${path.basename(version.id)}.zip`);
          return fs.existsSync(file) ? [{ ...version, archive: fs.readFileSync(file) }] : [];
        }),
      })));
    }
    stores.set(archive, members);
  },
});

function slotsOf(archive, userId) {
  if (!stores.has(archive)) stores.set(archive, new Map());
  const members = stores.get(archive);
  if (!members.has(userId)) members.set(userId, []);
  return members.get(userId);
}

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const newest = (slot) => (slot && slot.versions.length ? slot.versions[slot.versions.length - 1] : null);

function versionView(v) {
  return {
    versionId: v.id,
    capturedAt: v.capturedAt,
    uploadedAt: v.uploadedAt,
    sizeBytes: v.sizeBytes,
    fileCount: v.fileCount,
    sha256: v.archiveSha256,
    contentSha256: v.contentSha256,
    deviceName: v.deviceName,
  };
}

function slotView(slot) {
  return { slotId: slot.id, gameId: slot.gameId, slot: slot.name, versions: slot.versions.map(versionView).reverse() };
}

// The verdict on a local copy (its content digest, or none) against the cloud's newest.
export function saveState(local, base, remote) {
  if (!remote) return 'no-remote';
  if (!local) return 'no-local';
  if (local === remote) return 'in-sync';
  if (base && base === remote) return 'local-newer';
  if (base && base === local) return 'remote-newer';
  return 'conflict';
}

function required(query, key) {
  const v = query.get(key);
  if (!v) throw new ApiError(400, `The request needs ${key}.`);
  return v;
}

export function register(router) {
  router.get('/saves/status', ({ query, user, archive }) => {
    const gameId = required(query, 'gameId');
    const name = query.get('slot') || 'default';
    const slot = slotsOf(archive, user.id).find((s) => s.gameId === gameId && s.name === name);
    const latest = newest(slot);
    return {
      slotId: slot ? slot.id : null,
      state: saveState(query.get('sha256'), query.get('baseSha256'), latest && latest.contentSha256),
      remote: latest ? versionView(latest) : null,
    };
  });

  router.post('/saves', ({ query, rawBody, user, token, archive }) => {
    const gameId = required(query, 'gameId');
    const name = query.get('slot') || 'default';
    if (sha256(rawBody) !== required(query, 'sha256')) throw new ApiError(400, 'The upload does not match its digest.');
    if (String(rawBody.length) !== required(query, 'sizeBytes')) throw new ApiError(400, 'The upload does not match its size.');
    let entries;
    try {
      entries = readZip(rawBody);
    } catch (e) {
      if (e instanceof ZipError || e instanceof RangeError || e.code?.startsWith?.('Z_')) throw new ApiError(400, 'That save archive cannot be read.');
      throw e;
    }
    const content = contentDigest(entries, crypto.createHash('sha256'));
    const slots = slotsOf(archive, user.id);
    let slot = slots.find((s) => s.gameId === gameId && s.name === name);
    const latest = newest(slot);
    const base = query.get('baseSha256');
    if (latest && query.get('force') !== 'true' && base !== latest.contentSha256 && content !== latest.contentSha256) {
      throw new ApiError(409, 'The cloud copy changed since this machine last synchronised.', 'save_conflict');
    }
    if (!slot) {
      slot = { id: archive.id('slot'), gameId, name, createdAt: archive.now(), versions: [] };
      slots.push(slot);
    }
    const device = archive.deviceForToken(token);
    const version = {
      id: archive.id('sv'),
      archive: Buffer.from(rawBody),
      archiveSha256: sha256(rawBody),
      contentSha256: content,
      sizeBytes: rawBody.length,
      fileCount: Number(query.get('fileCount') || entries.filter((e) => !e.isDir).length),
      capturedAt: query.get('capturedAt') || archive.now(),
      uploadedAt: archive.now(),
      deviceName: device ? device.name : null,
    };
    slot.versions.push(version);
    return reply(201, { slotId: slot.id, version: versionView(version) });
  });

  router.get('/saves/slots', ({ query, user, archive }) => {
    const gameId = query.get('gameId');
    return slotsOf(archive, user.id).filter((s) => !gameId || s.gameId === gameId).map(slotView);
  });

  router.get('/saves/:slotId/download', ({ params, query, user, archive, res }) => {
    const slot = slotsOf(archive, user.id).find((s) => s.id === params.slotId);
    if (!slot) throw new ApiError(404, 'That save slot does not exist.');
    const wanted = query.get('version');
    const version = wanted ? slot.versions.find((v) => v.id === wanted) : newest(slot);
    if (!version) throw new ApiError(404, 'That save version does not exist.');
    res.writeHead(200, {
      'Content-Type': 'application/zip',
      'Content-Length': version.archive.length,
      'x-quellmoor-sha256': version.archiveSha256,
    });
    res.end(version.archive);
    return undefined;
  });
}
