// Peer hosts: small HTTP servers on other loopback addresses that serve the archive's
// packages directly, chunk by chunk, to members holding a grant for them, and answer
// speed probes. Their requests go into the archive's request log (localAddress tells
// the hosts apart) and take the archive's scripted faults, with paths such as
// "/peer/node-a/probe/g-moss/f-moss-1".
import http from 'node:http';

import { CHUNK_BYTES, packageFor, peerEtag, seededBytes } from './packages.js';
import { grantProblem } from './grants.js';

export const PEER_HOSTS = [
  { nodeId: 'node-a', label: 'Attic shelf', host: '127.0.0.2', observedBytesPerSecond: 40000000 },
  { nodeId: 'node-b', label: 'Harbour box', host: '127.0.0.3' },
];

const PROBE_LIMIT = 8 * 1024 * 1024;
let probeBytes = null;

function sendError(res, status, code, message) {
  const body = Buffer.from(JSON.stringify({ error: { code, message } }));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

function sendBytes(res, bytes, etag = null) {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length, ...(etag ? { ETag: etag } : {}) });
  res.end(bytes);
}

function wholeNumber(text) {
  return typeof text === 'string' && /^[0-9]{1,15}$/.test(text) ? Number(text) : null;
}

class Peer {
  constructor(archiveServer, host) {
    this.archiveServer = archiveServer;
    Object.assign(this, host);
  }

  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res).catch(() => res.destroy()));
    this.server.keepAliveTimeout = 5000;
    this.sockets = new Set();
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, this.host, resolve);
    });
    this.url = `http://${this.host}:${this.server.address().port}`;
    return this;
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  info() {
    return { nodeId: this.nodeId, label: this.label, url: this.url };
  }

  // Where this host serves a file's chunks and its probes.
  directUrl(gameId, fileId) {
    return `${this.url}/peer/${this.nodeId}/chunks/${encodeURIComponent(gameId)}/${encodeURIComponent(fileId)}`;
  }

  probeUrl(gameId, fileId) {
    return `${this.url}/peer/${this.nodeId}/probe/${encodeURIComponent(gameId)}/${encodeURIComponent(fileId)}`;
  }

  async handle(req, res) {
    const s = this.archiveServer;
    const url = new URL(req.url, `http://${this.host}`);
    req.resume();
    s.record(req, url, Buffer.alloc(0));
    const fault = s.faults.take(req.method, url.pathname, url.search ? url.search.slice(1) : '');
    if (fault && (await s.act(fault, req, res, url))) return;

    const parts = url.pathname.split('/').slice(1).map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return null;
      }
    });
    const [root, node, what, gameId, fileId, ...rest] = parts;
    if (req.method !== 'GET' || root !== 'peer' || node !== this.nodeId || rest.length || !gameId || !fileId ||
        (what !== 'chunks' && what !== 'probe')) {
      return sendError(res, 404, 'not_found', 'This host does not serve that.');
    }
    const pkg = packageFor(gameId);
    if (!pkg || pkg.file.id !== fileId) return sendError(res, 404, 'not_found', 'This host does not hold that file.');
    const problem = grantProblem(s.grantSecret, url.searchParams.get('grant'), { nodeId: this.nodeId, gameId, fileId });
    if (problem) return sendError(res, 403, 'grant_invalid', `The grant is ${problem}.`);

    if (what === 'probe') {
      const size = wholeNumber(url.searchParams.get('bytes'));
      if (size === null) return sendError(res, 400, 'bad_request', 'Say how many bytes to send.');
      if (!probeBytes) probeBytes = seededBytes('probe', PROBE_LIMIT);
      return sendBytes(res, probeBytes.subarray(0, Math.min(size, PROBE_LIMIT)));
    }
    const index = wholeNumber(url.searchParams.get('index'));
    if (index === null) return sendError(res, 400, 'bad_request', 'Say which chunk to send.');
    if (index * CHUNK_BYTES >= pkg.bytes.length) return sendError(res, 416, 'out_of_range', 'The file has no such chunk.');
    return sendBytes(res, pkg.bytes.subarray(index * CHUNK_BYTES, Math.min(pkg.bytes.length, (index + 1) * CHUNK_BYTES)),
      peerEtag(pkg, this.nodeId));
  }
}

export async function startPeers(archiveServer) {
  const peers = [];
  for (const host of PEER_HOSTS) peers.push(await new Peer(archiveServer, host).start());
  return peers;
}
