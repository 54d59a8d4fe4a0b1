// Game downloads: the manifest, the list of sources with their grants, download
// tokens, the source report, and the package file itself (with Range requests),
// authorised by a download token in the query rather than the member's own token.
import crypto from 'node:crypto';

import { ApiError } from '../lib/server.js';
import { CHUNK_BYTES, packageFor } from '../lib/packages.js';
import { makeGrant } from '../lib/grants.js';

export const DOWNLOAD_TOKEN_TTL_MS = 3600 * 1000;

function tokensOf(archive) {
  return archive.downloadTokens || (archive.downloadTokens = new Map());
}

function gameOr404(archive, id) {
  const game = archive.gameById(id);
  if (!game) throw new ApiError(404, 'That game is not in the archive.');
  return game;
}

function packageOr404(archive, id) {
  gameOr404(archive, id);
  const pkg = packageFor(id);
  if (!pkg) throw new ApiError(404, 'That game has no download package yet.', 'no_package');
  return pkg;
}

export function issueToken(archive, userId, gameId) {
  const token = `dlt_${crypto.randomBytes(18).toString('hex')}`;
  const expiresAt = new Date(Date.now() + (archive.downloadTokenTtlMs ?? DOWNLOAD_TOKEN_TTL_MS)).toISOString();
  tokensOf(archive).set(token, { userId, gameId, expiresAt });
  return { token, expiresAt };
}

// The server itself first, then every peer host: the running ones with their addresses
// and a grant for this member, and one that is away, listed without them.
function sourcesFor(server, user, pkg) {
  const fileId = pkg.file.id;
  const list = [{ kind: 'origin', label: 'Quellmoor server', priority: 0 }];
  for (const peer of server.peers || []) {
    list.push({
      kind: 'node',
      nodeId: peer.nodeId,
      label: peer.label,
      priority: 10,
      directUrl: peer.directUrl(pkg.gameId, fileId),
      probeUrl: peer.probeUrl(pkg.gameId, fileId),
      grant: makeGrant(server.grantSecret, { nodeId: peer.nodeId, gameId: pkg.gameId, fileId, userId: user.id }),
      gameId: pkg.gameId,
      fileId,
      ...(peer.observedBytesPerSecond ? { observedBytesPerSecond: peer.observedBytesPerSecond } : {}),
    });
  }
  list.push({ kind: 'node', nodeId: 'node-c', label: 'Cellar drive', priority: 5 });
  return list;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" within a file of `size` bytes: [first, last],
// 'unsatisfiable', or null for a header this server does not honour (answered whole).
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let first;
  let last;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    first = Math.max(0, size - n);
    last = size - 1;
  } else {
    first = Number(m[1]);
    last = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < first) return null;
  }
  if (first >= size) return 'unsatisfiable';
  return [first, last];
}

// If-Range compares strongly: a weak tag on either side never matches, and neither does
// a date (the archive sends no Last-Modified), so the whole file is answered.
function ifRangeMatches(value, etag) {
  return !!etag && !etag.startsWith('W/') && !value.startsWith('W/') && value === etag;
}

function sendFile(req, res, pkg) {
  const size = pkg.bytes.length;
  const headers = { 'Content-Type': 'application/zip', 'Accept-Ranges': 'bytes', ...(pkg.etag ? { ETag: pkg.etag } : {}) };
  const rangeHeader = req.headers.range;
  const ifRange = req.headers['if-range'];
  const range = rangeHeader && (!ifRange || ifRangeMatches(ifRange, pkg.etag)) ? parseRange(rangeHeader, size) : null;
  if (range === 'unsatisfiable') {
    const body = Buffer.from(JSON.stringify({ error: { message: 'That part of the file does not exist.' } }));
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Type': 'application/json', 'Content-Length': body.length });
    return res.end(body);
  }
  if (!range) {
    res.writeHead(200, { ...headers, 'Content-Length': size });
    return res.end(pkg.bytes);
  }
  const [first, last] = range;
  res.writeHead(206, { ...headers, 'Content-Range': `bytes ${first}-${last}/${size}`, 'Content-Length': last - first + 1 });
  return res.end(pkg.bytes.subarray(first, last + 1));
}

function isNumberOrNull(v) {
  return v === null || typeof v === 'number';
}

function validReport(body) {
  if (!body || !Array.isArray(body.results) || !Array.isArray(body.delivered)) return false;
  const okResult = (r) => r && (r.nodeId === null || typeof r.nodeId === 'string') && (r.transport === 'direct' || r.transport === 'proxy') &&
    isNumberOrNull(r.latencyMs) && isNumberOrNull(r.bytesPerSecond) && typeof r.ok === 'boolean' &&
    (r.detail === undefined || typeof r.detail === 'string');
  const okDelivered = (d) => d && typeof d.nodeId === 'string' && Number.isInteger(d.bytes) && d.bytes >= 0;
  return body.results.every(okResult) && body.delivered.every(okDelivered);
}

export function register(router) {
  router.get('/games/:id/manifest', ({ params, user, archive, server }) => {
    const pkg = packageOr404(archive, params.id);
    const { token, expiresAt } = issueToken(archive, user.id, pkg.gameId);
    return {
      gameId: pkg.gameId,
      title: pkg.title,
      kind: 'archive',
      totalBytes: pkg.file.sizeBytes,
      files: [pkg.file],
      token,
      expiresAt,
      chunkBytes: CHUNK_BYTES,
      originAvailable: true,
      sources: sourcesFor(server, user, pkg),
    };
  });

  router.get('/games/:id/sources', ({ params, user, archive, server }) => {
    gameOr404(archive, params.id);
    const pkg = packageFor(params.id);
    if (!pkg) return { fileId: null, sources: [] };
    return { fileId: pkg.file.id, sources: sourcesFor(server, user, pkg) };
  });

  router.post('/download/:gameId/token', ({ params, user, archive }) => {
    const pkg = packageOr404(archive, params.gameId);
    return issueToken(archive, user.id, pkg.gameId);
  });

  router.post('/games/:id/sources/report', ({ params, body, user, archive }) => {
    gameOr404(archive, params.id);
    if (!validReport(body)) throw new ApiError(400, 'That is not a source report.');
    (archive.sourceReports || (archive.sourceReports = [])).push({ userId: user.id, gameId: params.id, report: body });
    return { ok: true };
  });

  // The member's own token is not needed here: the download token in the query is.
  router.get('/download/:gameId/files/:fileId', ({ req, res, params, query, archive }) => {
    const issued = tokensOf(archive).get(query.get('token') || '');
    if (!issued) throw new ApiError(401, 'That download link is not valid.', 'token_invalid');
    if (Date.parse(issued.expiresAt) <= Date.now()) throw new ApiError(401, 'That download link has expired.', 'token_expired');
    if (issued.gameId !== params.gameId) throw new ApiError(403, 'That download link is for another game.', 'token_invalid');
    const pkg = packageFor(params.gameId);
    if (!pkg || pkg.file.id !== params.fileId) throw new ApiError(404, 'That file is not part of the game.');
    sendFile(req, res, pkg);
    return undefined;
  }, { auth: false });
}
