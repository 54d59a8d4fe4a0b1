// A throw-away certificate authority and a server certificate signed by it, made with
// the openssl command for each run that asks for TLS.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// names: subject alternative names such as ["DNS:localhost", "IP:127.0.0.1"].
export function makeTestCertificates(dir, names) {
  const folder = dir || fs.mkdtempSync(path.join(os.tmpdir(), 'quellmoor-tls-'));
  fs.mkdirSync(folder, { recursive: true });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '7',
    '-subj', '/CN=Quellmoor Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], folder);
  openssl(['req', '-new', ...ec, '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=quellmoor-test-server'], folder);
  fs.writeFileSync(path.join(folder, 'server.ext'), [
    `subjectAltName=${names.join(',')}`,
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    '',
  ].join('\n'));
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '7', '-extfile', 'server.ext'], folder);
  return {
    dir: folder,
    caFile: path.join(folder, 'ca.pem'),
    cert: fs.readFileSync(path.join(folder, 'server.pem')),
    key: fs.readFileSync(path.join(folder, 'server.key')),
  };
}
