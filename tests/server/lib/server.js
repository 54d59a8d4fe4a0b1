// The fake archive: a real HTTP(S) server on loopback that answers the client's API
// paths from an in-memory archive, logs every request and plays scripted faults.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Router } from './router.js';
import { Faults } from './faults.js';
import { Archive } from './archive.js';
import { makeTestCertificates } from './tls.js';
import { startPeers } from './peers.js';
import { StateFolder } from './state.js';
import crypto from 'node:crypto';

const here = path.dirname(fileURLToPath(import.meta.url));

// Thrown by routes: answered as {"error":{"message":...}} (plus "code" when given).
export class ApiError extends Error {
  constructor(status, message, code) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

// A route's answer with a status other than 200, or extra headers.
export function reply(status, json, headers = {}) {
  return { __reply: true, status, json, headers };
}

async function loadRoutes(router) {
  const dir = path.join(here, '..', 'routes');
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
  for (const file of files) {
    const mod = await import(path.join(dir, file));
    mod.register(router);
  }
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', () => resolve(Buffer.concat(chunks)));
  });
}

function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length, ...headers });
  res.end(body);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function bearerOf(req, query) {
  const h = req.headers.authorization;
  if (typeof h === 'string' && h.startsWith('Bearer ')) return h.slice(7);
  // Media addresses handed to the web view carry the token in the query instead.
  return query.get('token');
}

export class FakeServer {
  constructor(options = {}) {
    this.options = { host: '127.0.0.1', port: 0, tls: false, demo: true, ...options };
    this.router = new Router();
    this.faults = new Faults();
    this.archive = new Archive({ demo: this.options.demo });
    this.log = [];
    this.seq = 0;
    this.sockets = new Set();
    this.hopTargets = new Map();
    this.grantSecret = crypto.randomBytes(32);  // shared with the peer hosts
    this.peers = [];
  }

  async start() {
    await loadRoutes(this.router);
    if (this.options.stateDir) {
      this.state = new StateFolder(this.options.stateDir);
      this.state.load(this.archive);
    }
    const handler = (req, res) => this.handle(req, res).catch((err) => {
      if (!res.headersSent) sendJson(res, 500, { error: { message: `Fake server fault: ${err.message}` } });
      else res.destroy();
    });
    if (this.options.tls) {
      const names = this.options.certNames || ['DNS:localhost', `IP:${this.options.host}`];
      this.certificates = makeTestCertificates(this.options.tlsDir, names);
      this.server = https.createServer({ cert: this.certificates.cert, key: this.certificates.key }, handler);
    } else {
      this.server = http.createServer(handler);
    }
    this.server.keepAliveTimeout = 5000;
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    this.server.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head));
    const listen = (port) => new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, this.options.host, () => {
        this.server.removeListener('error', reject);
        resolve();
      });
    });
    try {
      await listen(this.options.port);
    } catch (err) {
      if (err.code !== 'EADDRINUSE' || !this.options.fallbackPort || !this.options.port) throw err;
      this.portTaken = this.options.port;
      await listen(0);
    }
    this.port = this.server.address().port;
    const scheme = this.options.tls ? 'https' : 'http';
    this.url = `${scheme}://${this.options.host}:${this.port}`;
    if (this.options.peers !== false) this.peers = await startPeers(this);
    return this;
  }

  info() {
    return {
      url: this.url,
      host: this.options.host,
      port: this.port,
      tls: !!this.options.tls,
      caFile: this.certificates ? this.certificates.caFile : null,
      pid: process.pid,
      portTaken: this.portTaken || null,
      stateDir: this.state ? this.state.dir : null,
      peers: this.peers.map((p) => p.info()),
    };
  }

  async stop() {
    await Promise.all(this.peers.map((p) => p.stop()));
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  // WebSocket upgrades go to the route files that claim them (the realtime channel).
  upgrade(req, socket, head) {
    const handlers = this.router.upgrades || [];
    const url = new URL(req.url, 'http://fake');
    for (const h of handlers) {
      if (h.path === url.pathname) {
        h.handle({ req, socket, head, server: this, query: url.searchParams });
        return;
      }
    }
    socket.destroy();
  }

  record(req, url, body) {
    const entry = {
      seq: ++this.seq,
      time: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: url.search ? url.search.slice(1) : '',
      target: req.url,
      proxied: /^https?:\/\//i.test(req.url),
      headers: { ...req.headers },
      rawHeaders: req.rawHeaders,
      body: body.toString('utf8'),
      bodyBase64: body.toString('base64'),
      bodyLength: body.length,
      localAddress: req.socket.localAddress,
      remotePort: req.socket.remotePort,
      httpVersion: req.httpVersion,
    };
    this.log.push(entry);
    if (this.log.length > 5000) this.log.shift();
    return entry;
  }

  async handle(req, res) {
    const url = new URL(req.url, `http://${req.headers.host || 'fake'}`);
    const body = await readBody(req);
    if (url.pathname.startsWith('/__control/')) return this.control(req, res, url, body);
    const entry = this.record(req, url, body);
    // When the answer was finished (or the connection dropped): with `time`, how long
    // the request was in flight, which the download benchmark reads.
    res.on('close', () => { entry.doneTime = new Date().toISOString(); });

    if (url.pathname.startsWith('/__hop/')) return this.hop(res, url);
    const fault = this.faults.take(req.method, url.pathname, url.search ? url.search.slice(1) : '');
    if (fault) {
      const handled = await this.act(fault, req, res, url);
      if (handled) return undefined;
    }
    await this.route(req, res, url, body);
    if (req.method !== 'GET' && req.method !== 'HEAD') this.persist();
    return undefined;
  }

  // Writes what the archive keeps between runs (only with a state folder).
  persist() {
    if (!this.state) return;
    try {
      this.state.save(this.archive);
    } catch (err) {
      process.stderr.write(`fake archive: could not save its state: ${err.message}\n`);
    }
  }

  // Performs a fault's action; answers false when the request goes on to its route.
  async act(a, req, res, url) {
    if (a.delayMs) await sleep(a.delayMs);
    if (a.close) {
      req.socket.destroy();
      return true;
    }
    if (a.stallMs !== undefined && !a.stallAfterHeaders) {
      if (a.stallMs === null || a.stallMs < 0) return true;  // never answers; the socket stays open
      await sleep(a.stallMs);
      req.socket.destroy();
      return true;
    }
    if (a.redirect) {
      const hops = Math.max(1, a.redirect.hops || 1);
      const key = `${a.id}-${this.seq}`;
      this.hopTargets.set(key, { to: a.redirect.to, status: a.redirect.status || 302 });
      const first = hops > 1 ? `/__hop/${key}/${hops - 1}` : a.redirect.to;
      res.writeHead(a.redirect.status || 302, { Location: first, 'Content-Length': 0 });
      res.end();
      return true;
    }
    if (a.passThrough) {
      // Route files may reshape the route's own answer (router.answerShapers).
      for (const shape of this.router.answerShapers || []) shape(a, req, res);
      return false;
    }

    if (a.fill) {
      await sendFilled(res, a.status || 200, a.headers || {}, a.fill);
      return true;
    }

    let body = Buffer.alloc(0);
    const headers = { ...(a.headers || {}) };
    if (a.json !== undefined) {
      body = Buffer.from(JSON.stringify(a.json));
      if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['Content-Type'] = 'application/json';
    } else if (typeof a.bodyBase64 === 'string') {
      body = Buffer.from(a.bodyBase64, 'base64');
    } else if (typeof a.body === 'string') {
      body = Buffer.from(a.body, 'utf8');
    } else if (a.envelope !== undefined) {
      body = Buffer.from(JSON.stringify({ error: { message: a.envelope, ...(a.code ? { code: a.code } : {}) } }));
      headers['Content-Type'] = 'application/json';
    }
    const status = a.status || 200;
    if (a.cutAfter !== undefined) {
      // Promise the whole body, send only part of it, then drop the connection.
      res.writeHead(status, { ...headers, 'Content-Length': body.length });
      res.write(body.subarray(0, a.cutAfter));
      setTimeout(() => req.socket.destroy(), 50);
      return true;
    }
    if (a.stallAfterHeaders) {
      res.writeHead(status, { ...headers, 'Content-Length': body.length });
      res.flushHeaders();
      if (a.stallMs === null || a.stallMs < 0) return true;
      await sleep(a.stallMs);
      res.end(body);
      return true;
    }
    res.writeHead(status, { ...headers, 'Content-Length': body.length });
    res.end(body);
    return true;
  }

  hop(res, url) {
    const [, , key, left] = url.pathname.split('/');
    const target = this.hopTargets.get(key);
    if (!target) return sendJson(res, 404, { error: { message: 'No such redirect' } });
    const remaining = Number(left);
    const next = remaining > 1 ? `/__hop/${key}/${remaining - 1}` : target.to;
    res.writeHead(target.status, { Location: next, 'Content-Length': 0 });
    res.end();
    return undefined;
  }

  async route(req, res, url, body) {
    // Pictures live beside the API (/media/...), as the addresses of `image_url` expect.
    const media = url.pathname.startsWith('/media/');
    if (!media && !url.pathname.startsWith('/api/') && url.pathname !== '/api') {
      return sendJson(res, 404, { error: { message: 'That is not part of this archive.' } });
    }
    const apiPath = media ? url.pathname : url.pathname.slice(4) || '/';
    const found = this.router.match(req.method, apiPath);
    if (!found.route) {
      if (found.allowed && found.allowed.length) {
        return sendJson(res, 405, { error: { message: 'That action is not allowed here.' } }, { Allow: found.allowed.join(', ') });
      }
      return sendJson(res, 404, { error: { message: 'Nothing lives at that address.' } });
    }
    let user = null;
    const token = bearerOf(req, url.searchParams);
    if (token) user = this.archive.userForToken(token);
    if (found.route.auth && !user) {
      return sendJson(res, 401, { error: { message: 'Your session has ended. Sign in again.', code: 'unauthorized' } });
    }
    let parsed = null;
    if (body.length) {
      try {
        parsed = JSON.parse(body.toString('utf8'));
      } catch {
        if ((req.headers['content-type'] || '').includes('json')) {
          return sendJson(res, 400, { error: { message: 'The request body is not JSON.' } });
        }
      }
    }
    try {
      const out = await found.route.handler({
        req, res, url, params: found.params, query: url.searchParams, body: parsed, rawBody: body,
        user, token, archive: this.archive, server: this,
      });
      if (out === undefined && res.writableEnded) return undefined;
      if (out && out.__reply) {
        if (out.json === undefined) {
          res.writeHead(out.status, { 'Content-Length': 0, ...out.headers });
          return res.end();
        }
        return sendJson(res, out.status, out.json, out.headers);
      }
      if (out === undefined || out === null) {
        res.writeHead(204);
        return res.end();
      }
      return sendJson(res, 200, out);
    } catch (err) {
      if (err instanceof ApiError) {
        return sendJson(res, err.status, { error: { message: err.message, ...(err.code ? { code: err.code } : {}) } });
      }
      throw err;
    }
  }

  async control(req, res, url, body) {
    let input = null;
    if (body.length) {
      try {
        input = JSON.parse(body.toString('utf8'));
      } catch {
        return sendJson(res, 400, { error: 'body is not JSON' });
      }
    }
    const what = `${req.method} ${url.pathname}`;
    try {
      // Control calls that route files add (router.controls: "METHOD /path" -> handler).
      const extra = this.router.controls && this.router.controls.get(what);
      if (extra) return sendJson(res, 200, await extra({ input, query: url.searchParams, server: this }));
      switch (what) {
        case 'GET /__control/health':
          return sendJson(res, 200, { ok: true, ...this.info() });
        case 'POST /__control/reset':
          this.faults.reset();
          this.log = [];
          this.archive = new Archive({ demo: input && input.demo === false ? false : this.options.demo });
          for (const hook of this.router.resetHooks || []) hook(this);
          this.persist();
          return sendJson(res, 200, { ok: true });
        case 'GET /__control/log': {
          const since = Number(url.searchParams.get('since') || 0);
          return sendJson(res, 200, { requests: this.log.filter((e) => e.seq > since) });
        }
        case 'DELETE /__control/log':
          this.log = [];
          return sendJson(res, 200, { ok: true });
        case 'GET /__control/faults':
          return sendJson(res, 200, { faults: this.faults.describe() });
        case 'POST /__control/faults': {
          const specs = Array.isArray(input) ? input : [input];
          const ids = specs.map((s) => this.faults.add(s));
          return sendJson(res, 200, { ids });
        }
        case 'DELETE /__control/faults':
          if (url.searchParams.get('id')) this.faults.remove(Number(url.searchParams.get('id')));
          else this.faults.reset();
          return sendJson(res, 200, { ok: true });
        case 'POST /__control/sessions': {
          const issued = this.archive.issueToken(input && input.username, 'control', 'test');
          if (!issued) return sendJson(res, 404, { error: 'no such member' });
          this.persist();
          return sendJson(res, 200, issued);
        }
        case 'POST /__control/revoke':
          this.archive.revokeToken(input && input.token);
          this.persist();
          return sendJson(res, 200, { ok: true });
        case 'POST /__control/shutdown':
          sendJson(res, 200, { ok: true });
          setTimeout(() => this.stop().then(() => process.exit(0)), 20);
          return undefined;
        default:
          return sendJson(res, 404, { error: `unknown control ${what}` });
      }
    } catch (err) {
      return sendJson(res, 400, { error: err.message });
    }
  }
}

// A long body made as it goes and sent without a length, as an endless answer would come:
// `text` repeated, then `end`, `bytes` in all. Stops when the client hangs up.
async function sendFilled(res, status, headers, { text = ' ', bytes = 0, end = '' }) {
  res.writeHead(status, headers);
  const piece = Buffer.from(text.repeat(Math.max(1, Math.ceil(65536 / Buffer.byteLength(text)))));
  let left = bytes - Buffer.byteLength(end);
  while (left > 0 && !res.destroyed) {
    const part = left >= piece.length ? piece : piece.subarray(0, left);
    left -= part.length;
    if (!res.write(part)) {
      await new Promise((resolve) => {
        const done = () => {
          res.off('drain', done);
          res.off('close', done);
          resolve();
        };
        res.on('drain', done);
        res.on('close', done);
      });
    }
  }
  if (!res.destroyed) res.end(end);
}
