// What the transfer engine's tests need beyond the download routes: packages of any
// size added at run time, download tokens on demand, and faults that reshape a route's
// own answer (a pass-through fault with one of the members below), so that a real
// chunk can arrive corrupted, cut, short, long, slow or stalled, or a Range be ignored.
//
//   { "path": "/api/download/g-x/files/f-g-x-1", "call": 2,
//     "action": { "passThrough": true, "corruptAt": 1000 } }
//
// | member                   | effect on the route's answer                                  |
// |--------------------------|---------------------------------------------------------------|
// | ignoreRange: true        | Range and If-Range are dropped, so the whole file comes (200) |
// | etag: "..."              | the ETag header says this instead                             |
// | corruptAt: N             | byte N of the body is flipped                                 |
// | truncateTo: N            | only N bytes of the body, with a Content-Length of N          |
// | extraBytes: N            | N more bytes after the body, Content-Length counting them     |
// | cutAfterBytes: N         | the whole length promised, N bytes sent, then the line drops  |
// | throttleBytesPerSecond: R| the body is sent at about R bytes per second                  |
// | pauseAfterBytes: N, pauseMs: M | N bytes, a pause of M ms (null: for ever), the rest     |
// | drip: {bytes: N, everyMs: M} | the body goes out N bytes at a time, one piece every M ms |
// | hold: "name"             | nothing is sent until POST /__control/release {name}          |
//
// Control calls:
//   POST /__control/packages {gameId, title?, sizeBytes, seed?, etag?, peerEtag?} -> {gameId, title, file}
//     a package of pseudo-random bytes (the same for the same seed) and a game for it;
//     etag "strong" (default), "weak" or "none" is the archive's ETag header, peerEtag
//     "none" (default), "own" (a strong tag of the host's own) or "weak" the peer hosts'
//   POST /__control/download-token {gameId, username?, ttlMs?} -> {token, expiresAt}
//   POST /__control/release {name} -> {released}: opens the hold of that name, for the
//     answers it holds now and any it meets later (until the archive is reset); a test
//     holds an answer, waits for the state it wants to see, then lets the answer go
import { addPackage, seededBytes } from '../lib/packages.js';
import { issueToken } from './downloads.js';

const SLICE = 64 * 1024;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function withoutHeader(headers, name) {
  const out = {};
  for (const [k, v] of Object.entries(headers || {})) if (k.toLowerCase() !== name) out[k] = v;
  return out;
}

const SHAPING = ['etag', 'corruptAt', 'truncateTo', 'extraBytes', 'cutAfterBytes', 'throttleBytesPerSecond', 'pauseAfterBytes', 'drip', 'hold'];

// Named holds: closed until released, then open for good (a reset closes them again).
const holds = new Map();

function holdNamed(name) {
  if (!holds.has(name)) {
    let open;
    const opened = new Promise((resolve) => { open = resolve; });
    holds.set(name, { released: false, opened, open });
  }
  return holds.get(name);
}

async function sendShaped(a, req, res, send, status, headers, body) {
  if (a.hold !== undefined) {
    await holdNamed(String(a.hold)).opened;
    if (res.destroyed) return;
  }
  if (a.corruptAt !== undefined && a.corruptAt < body.length) {
    body = Buffer.from(body);
    body[a.corruptAt] ^= 0xff;
  }
  if (a.truncateTo !== undefined) body = body.subarray(0, Math.min(a.truncateTo, body.length));
  if (a.extraBytes !== undefined) body = Buffer.concat([body, Buffer.alloc(a.extraBytes, 0x5a)]);
  let out = withoutHeader(withoutHeader(headers, 'content-length'), 'transfer-encoding');
  if (a.etag !== undefined) out = { ...withoutHeader(out, 'etag'), ETag: a.etag };
  out['Content-Length'] = body.length;
  send.writeHead(status, out);

  let started = Date.now();
  const limit = a.cutAfterBytes !== undefined ? Math.min(a.cutAfterBytes, body.length) : body.length;
  let sent = 0;
  let paused = false;
  while (sent < limit) {
    if (a.pauseAfterBytes !== undefined && !paused && sent >= a.pauseAfterBytes) {
      paused = true;
      if (a.pauseMs === null || a.pauseMs === undefined || a.pauseMs < 0) return;  // never goes on
      await sleep(a.pauseMs);
      started += a.pauseMs;  // the pause does not count towards the throttle's pace
    }
    let n = Math.min(SLICE, limit - sent);
    if (a.pauseAfterBytes !== undefined && !paused) n = Math.min(n, a.pauseAfterBytes - sent) || n;
    if (a.drip) n = Math.min(n, Math.max(1, a.drip.bytes));
    send.write(body.subarray(sent, sent + n));
    sent += n;
    // A drip never stalls, so only a minimum rate can tell it from a slow line.
    if (a.drip) await sleep(a.drip.everyMs);
    if (a.throttleBytesPerSecond) {
      // Paced against the start, so the timers' own lateness does not lower the rate.
      const wait = started + (sent / a.throttleBytesPerSecond) * 1000 - Date.now();
      if (wait > 0) await sleep(wait);
    }
    if (res.destroyed) return;
  }
  if (a.cutAfterBytes !== undefined && limit < body.length) {
    setTimeout(() => req.socket.destroy(), 50);
    return;
  }
  send.end();
}

// Takes over res.writeHead/write/end for one answer and sends it reshaped.
function shapeAnswer(a, req, res) {
  if (a.ignoreRange) {
    delete req.headers.range;
    delete req.headers['if-range'];
  }
  if (!SHAPING.some((k) => a[k] !== undefined)) return;
  const send = { writeHead: res.writeHead.bind(res), write: res.write.bind(res), end: res.end.bind(res) };
  let status = 200;
  let headers = {};
  let ended = false;  // the route's answer is complete; what the server adds after it is ignored
  const parts = [];
  res.writeHead = (s, h) => {
    if (!ended) {
      status = s;
      headers = h || {};
    }
    return res;
  };
  res.write = (chunk) => {
    if (!ended) parts.push(Buffer.from(chunk));
    return true;
  };
  res.end = (chunk) => {
    if (ended) return res;
    ended = true;
    if (chunk) parts.push(Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk));
    const body = parts.length === 1 ? parts[0] : Buffer.concat(parts);
    sendShaped(a, req, res, send, status, headers, body).catch(() => res.destroy());
    return res;
  };
}

export function register(router) {
  (router.answerShapers || (router.answerShapers = [])).push(shapeAnswer);
  const controls = router.controls || (router.controls = new Map());
  (router.resetHooks || (router.resetHooks = [])).push(() => {
    // A reset ends every hold: what waits goes on, and every name starts closed again.
    for (const h of holds.values()) h.open();
    holds.clear();
  });

  controls.set('POST /__control/release', ({ input }) => {
    if (!input || typeof input.name !== 'string') throw new Error('give the name of the hold');
    const h = holdNamed(input.name);
    const released = !h.released;
    h.released = true;
    h.open();
    return { released };
  });

  controls.set('POST /__control/packages', ({ server, input }) => {
    const { gameId, sizeBytes } = input || {};
    if (typeof gameId !== 'string' || !Number.isInteger(sizeBytes) || sizeBytes < 0) throw new Error('give gameId and sizeBytes');
    const title = typeof input.title === 'string' ? input.title : `Test ${gameId}`;
    const styles = { etag: input.etag ?? 'strong', peerEtag: input.peerEtag ?? 'none' };
    const pkg = addPackage(gameId, title, seededBytes(input.seed ?? gameId, sizeBytes), styles);
    const archive = server.archive;
    if (!archive.gameById(gameId)) {
      const model = archive.games[0] || {};
      archive.games.push({ ...model, id: gameId, title, sortTitle: title.toLowerCase(), sizeBytes, fileCount: 1 });
    }
    return { gameId, title, file: pkg.file };
  });

  controls.set('POST /__control/download-token', ({ server, input }) => {
    const archive = server.archive;
    const user = archive.userByName((input && input.username) || 'demo');
    if (!user || !input || typeof input.gameId !== 'string') throw new Error('give gameId (and a known username)');
    const saved = archive.downloadTokenTtlMs;
    if (Number.isInteger(input.ttlMs)) archive.downloadTokenTtlMs = input.ttlMs;
    try {
      return issueToken(archive, user.id, input.gameId);
    } finally {
      archive.downloadTokenTtlMs = saved;
    }
  });
}
