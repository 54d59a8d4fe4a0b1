#!/usr/bin/env node
// Starts the fake archive and prints one JSON line on standard output:
//   {"url":"http://127.0.0.1:PORT","host":"127.0.0.1","port":PORT,"tls":false,"caFile":null,"pid":N}
// Options:
//   --port N        port to listen on (0, the default, picks a free one)
//   --host ADDR     loopback address to listen on (default 127.0.0.1)
//   --tls           serve HTTPS with a test CA made now (its file is "caFile")
//   --tls-dir DIR   where the CA and certificate go (default: a new temporary folder)
//   --cert-name N   a subject alternative name for the certificate, e.g. DNS:localhost
//                   (repeatable; default DNS:localhost and IP:<host>)
//   --empty         start with a bare archive (only the member "demo") instead of the demo data
//   --exit-with-stdin  stop when standard input closes (for test programs that spawn it)
//   --offer-client V  announce client version V with an installer, so the update banner shows
//   --no-peers      do not start the peer hosts on 127.0.0.2 and 127.0.0.3 (started by default)
//   --fallback-port when the --port is taken, listen on a free one instead ("portTaken"
//                   in the line names the port that was taken)
//   --state-dir DIR keep what members change (sign-ins, posts, messages, libraries,
//                   cloud saves, votes…) in DIR across runs (the demo archive of scripts/run)
import { FakeServer } from './lib/server.js';

function parse(argv) {
  const o = { port: 0, host: '127.0.0.1', tls: false, tlsDir: null, certNames: null, demo: true, watchStdin: false, peers: true, fallbackPort: false, stateDir: null };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      i += 1;
      return argv[i];
    };
    if (a === '--port') o.port = Number(next());
    else if (a === '--host') o.host = next();
    else if (a === '--tls') o.tls = true;
    else if (a === '--tls-dir') o.tlsDir = next();
    else if (a === '--cert-name') (o.certNames || (o.certNames = [])).push(next());
    else if (a === '--empty') o.demo = false;
    else if (a === '--demo') o.demo = true;
    else if (a === '--exit-with-stdin') o.watchStdin = true;
    else if (a === '--peers') o.peers = true;
    else if (a === '--no-peers') o.peers = false;
    else if (a === '--fallback-port') o.fallbackPort = true;
    else if (a === '--state-dir') o.stateDir = next();
    else if (a === '--offer-client') o.offerClient = next();
    else throw new Error(`unknown option ${a}`);
  }
  if (!/^127\./.test(o.host) && o.host !== 'localhost') throw new Error('the fake archive listens on loopback only');
  return o;
}

const options = parse(process.argv.slice(2));
const server = await new FakeServer(options).start();
process.stdout.write(`${JSON.stringify(server.info())}\n`);

const stop = () => server.stop().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (options.watchStdin) {
  // A parent that goes away without stopping us closes our standard input.
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
