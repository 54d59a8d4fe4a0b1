// The realtime push channel: a WebSocket at /api/realtime for members with a valid
// token, a frame log the tests read, and a control API that scripts the handshake and
// pushes, pings or closes from the server's side.
//
// Control (all under /__control/realtime):
//   POST   /script  {action, status?, message?, code?, times?} or a list of them: how the
//                   next handshakes go, in order. action "refuse" (HTTP status, default
//                   503), "stall" (never answers the handshake), "close" (opens, then the
//                   server closes at once with `code`, default 1000), "drop" (opens, then
//                   the socket is cut without a Close), "accept" (as usual). `times`
//                   (default 1; null for ever) says for how many handshakes a step holds.
//   DELETE /script  back to accepting every valid token.
//   POST   /push    {message} (sent as JSON text), {text} (sent as is) or {binary}
//                   (base64); optional {username} to reach only that member. Answers {sent}.
//   POST   /ping    {data?}: a Ping from the server to every open connection. Answers {sent}.
//   POST   /close   {code?, reason?, drop?}: closes every open connection. Answers {closed}.
//   GET    /log     {frames, open}: every handshake and frame since the last reset,
//                   oldest first; `open` lists the open connections.
//   POST   /demo    {everyMs, firstMs?}: the demo's own pushes (a friend coming online or
//                   going away, and once a friend's message); everyMs 0 turns them off.
//   POST   /outage  {ms}: the channel goes away for that long: open connections are cut
//                   and handshakes refused with 503 (the server keeps its members' tokens,
//                   which a restarted fake server would not).
// Frame log entries: {seq, time (ms since 1970), conn, dir: "in" | "out" | "event", type,
// ...}: type "handshake" (headers, rawHeaders, url), "refused" (status), "stalled",
// "open" (username), "text" (data), "binary" (data in base64, length), "ping" and
// "pong" (length, data in base64), "close" (code, reason; 1005 when the Close frame
// carried no code, 1006 when the socket ended without one).
//
// The demo archive pushes presence changes on its own until the first reset, so that
// `scripts/run` shows the channel working; tests reset before each test and see only
// what they script.
import http from 'node:http';

import { WebSocketServer } from 'ws';

const PATH = '/api/realtime';
const DEMO_FIRST_MS = 8000;
const DEMO_EVERY_MS = 45000;

const states = new WeakMap();

function bearerOf(req) {
  const h = req.headers.authorization;
  return typeof h === 'string' && h.startsWith('Bearer ') ? h.slice(7) : null;
}

class Realtime {
  constructor(server) {
    this.server = server;
    this.wss = new WebSocketServer({ noServer: true, clientTracking: false, perMessageDeflate: false });
    this.clients = new Set();
    this.stalled = new Set();
    this.demoTimer = null;
    this.clear();
    if (server.options.demo) this.setDemo(DEMO_EVERY_MS, DEMO_FIRST_MS);
  }

  clear() {
    // Connections of before the reset may still report their end; they log nothing more.
    this.epoch = (this.epoch || 0) + 1;
    for (const c of this.clients) c.ws.terminate();
    for (const s of this.stalled) s.destroy();
    this.clients = new Set();
    this.stalled = new Set();
    this.frames = [];
    this.seq = 0;
    this.nextConn = 1;
    this.plan = [];
    this.outageUntil = 0;
  }

  outage(input) {
    this.outageUntil = Date.now() + Number((input && input.ms) || 0);
    return { until: this.outageUntil, ...this.close({ drop: true }) };
  }

  reset() {
    this.clear();
    this.setDemo(0);
  }

  log(entry, epoch = this.epoch) {
    if (epoch !== this.epoch) return;
    this.frames.push({ seq: ++this.seq, time: Date.now(), ...entry });
    if (this.frames.length > 5000) this.frames.shift();
  }

  setPlan(steps) {
    this.plan = steps.map((s) => {
      if (!s || typeof s.action !== 'string') throw new Error('a step needs an "action"');
      if (!['refuse', 'stall', 'close', 'drop', 'accept'].includes(s.action)) throw new Error(`unknown action ${s.action}`);
      return { ...s, left: s.times === null ? Infinity : (Number.isInteger(s.times) ? s.times : 1) };
    });
  }

  nextStep() {
    while (this.plan.length && this.plan[0].left <= 0) this.plan.shift();
    const step = this.plan[0];
    if (!step) return null;
    step.left -= 1;
    return step;
  }

  handle({ req, socket, head }) {
    const conn = this.nextConn++;
    this.server.record(req, new URL(req.url, 'http://fake'), Buffer.alloc(0));
    this.log({ conn, dir: 'in', type: 'handshake', url: req.url, headers: { ...req.headers }, rawHeaders: req.rawHeaders });
    socket.on('error', () => undefined);
    const step = Date.now() < (this.outageUntil || 0) ? { action: 'refuse', status: 503 } : this.nextStep();
    if (step && step.action === 'stall') {
      this.stalled.add(socket);
      socket.on('close', () => this.stalled.delete(socket));
      this.log({ conn, dir: 'event', type: 'stalled' });
      return;
    }
    if (step && step.action === 'refuse') {
      this.refuse(socket, conn, step.status || 503, step.message || 'The push channel is resting. Try again soon.');
      return;
    }
    const token = bearerOf(req);
    const user = token ? this.server.archive.userForToken(token) : null;
    if (!user) {
      this.refuse(socket, conn, 401, 'Your session has ended. Sign in again.');
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.open(ws, conn, user, token, step));
  }

  refuse(socket, conn, status, message) {
    const body = JSON.stringify({ error: { message, code: status === 401 ? 'unauthorized' : 'unavailable' } });
    socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Refused'}\r\n`
      + 'Content-Type: application/json\r\n'
      + `Content-Length: ${Buffer.byteLength(body)}\r\n`
      + `Connection: close\r\n\r\n${body}`);
    this.log({ conn, dir: 'out', type: 'refused', status });
  }

  open(ws, conn, user, token, step) {
    const epoch = this.epoch;
    const client = { ws, conn, userId: user.id, username: user.username, token };
    this.clients.add(client);
    this.log({ conn, dir: 'event', type: 'open', username: user.username });
    ws.on('message', (data, isBinary) => {
      const buf = Buffer.isBuffer(data) ? data : Buffer.concat(Array.isArray(data) ? data : [Buffer.from(data)]);
      this.log(isBinary
        ? { conn, dir: 'in', type: 'binary', data: buf.toString('base64'), length: buf.length }
        : { conn, dir: 'in', type: 'text', data: buf.toString('utf8') }, epoch);
    });
    ws.on('ping', (data) => this.log({ conn, dir: 'in', type: 'ping', length: data.length, data: data.toString('base64') }, epoch));
    ws.on('pong', (data) => this.log({ conn, dir: 'in', type: 'pong', length: data.length, data: data.toString('base64') }, epoch));
    ws.on('close', (code, reason) => {
      this.clients.delete(client);
      this.log({ conn, dir: 'in', type: 'close', code, reason: reason.toString('utf8') }, epoch);
    });
    ws.on('error', () => undefined);
    if (step && step.action === 'close') ws.close(step.code || 1000, step.message || '');
    if (step && step.action === 'drop') ws.terminate();
    if (this.demoEvery && this.demoFirst) {
      const t = setTimeout(() => { if (this.clients.has(client)) this.sendPresence(client); }, this.demoFirst);
      t.unref();
      for (const hook of demoHooks) hook(this.server, client.username);
    }
  }

  targets(username) {
    return [...this.clients].filter((c) => !username || c.username === username);
  }

  send(client, payload, binary) {
    client.ws.send(payload, { binary });
    this.log(binary
      ? { conn: client.conn, dir: 'out', type: 'binary', data: payload.toString('base64'), length: payload.length }
      : { conn: client.conn, dir: 'out', type: 'text', data: payload });
  }

  push(input) {
    const to = this.targets(input.username);
    for (const c of to) {
      if (typeof input.binary === 'string') this.send(c, Buffer.from(input.binary, 'base64'), true);
      else if (typeof input.text === 'string') this.send(c, input.text, false);
      else this.send(c, JSON.stringify(input.message === undefined ? null : input.message), false);
    }
    return { sent: to.length };
  }

  ping(input) {
    const data = Buffer.from((input && input.data) || '', 'utf8');
    for (const c of this.clients) {
      c.ws.ping(data);
      this.log({ conn: c.conn, dir: 'out', type: 'ping', length: data.length, data: data.toString('base64') });
    }
    return { sent: this.clients.size };
  }

  close(input) {
    const all = [...this.clients];
    for (const c of all) {
      if (input.drop) c.ws.terminate();
      else c.ws.close(input.code || 1000, input.reason || '');
    }
    return { closed: all.length };
  }

  setDemo(everyMs, firstMs = 0) {
    if (this.demoTimer) clearInterval(this.demoTimer);
    this.demoTimer = null;
    this.demoEvery = everyMs > 0 ? everyMs : 0;
    this.demoFirst = everyMs > 0 ? firstMs : 0;
    if (this.demoEvery) {
      this.demoTimer = setInterval(() => { for (const c of this.clients) this.sendPresence(c); }, this.demoEvery);
      this.demoTimer.unref();
    }
  }

  // A friend of the member comes online or goes away; the archive follows, so the
  // friends list that the page fetches again shows the change.
  sendPresence(client) {
    const archive = this.server.archive;
    const friends = archive.friendsOf(client.userId).map((id) => archive.userById(id)).filter(Boolean);
    if (!friends.length) return;
    client.demoTurn = ((client.demoTurn ?? -1) + 1) % friends.length;
    const friend = friends[client.demoTurn];
    friend.presence = friend.presence === 'online' ? 'away' : 'online';
    this.send(client, JSON.stringify({
      type: 'presence',
      userId: friend.id,
      username: friend.username,
      displayName: friend.displayName,
      presence: friend.presence,
      at: archive.now(),
    }), false);
  }

  describe() {
    return {
      frames: this.frames,
      open: [...this.clients].map((c) => ({ conn: c.conn, username: c.username, token: c.token })),
    };
  }
}

function stateOf(server) {
  let s = states.get(server);
  if (!s) {
    s = new Realtime(server);
    states.set(server, s);
  }
  return s;
}

// Control calls and reset hooks for route files (see lib/server.js).
function control(router, what, handler) {
  (router.controls || (router.controls = new Map())).set(what, handler);
}

// Other demo pushes (a friend's message) start from here when a member connects while
// the demo's own pushes are on: hook(server, username).
const demoHooks = [];
export function onDemoConnection(hook) {
  demoHooks.push(hook);
}

// A push to one member's open connections, for routes that announce something.
export function pushToMember(server, username, message) {
  return stateOf(server).push({ username, message });
}

export function register(router) {
  router.upgrade(PATH, (ctx) => stateOf(ctx.server).handle(ctx));
  (router.resetHooks || (router.resetHooks = [])).push((server) => stateOf(server).reset());

  control(router, 'POST /__control/realtime/script', ({ server, input }) => {
    stateOf(server).setPlan(Array.isArray(input) ? input : [input]);
    return { ok: true };
  });
  control(router, 'DELETE /__control/realtime/script', ({ server }) => {
    stateOf(server).setPlan([]);
    return { ok: true };
  });
  control(router, 'POST /__control/realtime/push', ({ server, input }) => stateOf(server).push(input || {}));
  control(router, 'POST /__control/realtime/ping', ({ server, input }) => stateOf(server).ping(input || {}));
  control(router, 'POST /__control/realtime/close', ({ server, input }) => stateOf(server).close(input || {}));
  control(router, 'GET /__control/realtime/log', ({ server }) => stateOf(server).describe());
  control(router, 'POST /__control/realtime/outage', ({ server, input }) => stateOf(server).outage(input || {}));
  control(router, 'POST /__control/realtime/demo', ({ server, input }) => {
    stateOf(server).setDemo(Number((input && input.everyMs) || 0), Number((input && input.firstMs) || 0));
    return { ok: true };
  });
}
