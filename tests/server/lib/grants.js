// Grants: the archive's permission for one member to fetch one file from one peer host,
// signed with a secret that the archive and its peers share (they run in one process).
// The text is standard Base64, so "+", "/" and "=" in it only survive a client that
// percent-encodes its query values.
import crypto from 'node:crypto';

export const GRANT_TTL_MS = 3600 * 1000;

function mac(secret, payload) {
  return crypto.createHmac('sha256', secret).update(payload).digest('base64');
}

export function makeGrant(secret, { nodeId, gameId, fileId, userId, expiresAt = Date.now() + GRANT_TTL_MS }) {
  const payload = Buffer.from(JSON.stringify([nodeId, gameId, fileId, userId, expiresAt]), 'utf8').toString('base64');
  return `${payload}.${mac(secret, payload)}`;
}

// null when the grant holds for that node, game and file; otherwise why not.
export function grantProblem(secret, grant, { nodeId, gameId, fileId }, now = Date.now()) {
  if (typeof grant !== 'string' || !grant.includes('.')) return 'missing';
  const dot = grant.lastIndexOf('.');
  const payload = grant.slice(0, dot);
  const given = Buffer.from(grant.slice(dot + 1), 'utf8');
  const expected = Buffer.from(mac(secret, payload), 'utf8');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) return 'forged';
  let fields;
  try {
    fields = JSON.parse(Buffer.from(payload, 'base64').toString('utf8'));
  } catch {
    return 'forged';
  }
  const [n, g, f, , expiresAt] = fields;
  if (n !== nodeId || g !== gameId || f !== fileId) return 'elsewhere';
  if (!(expiresAt > now)) return 'expired';
  return null;
}
