// Avatars of the demo members: a disc in the member's accent colour with their
// initials, drawn as a small SVG picture when asked for (/media/avatars/<username>.svg).
import { ApiError } from '../lib/server.js';

const escapeXml = (text) => text.replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);

function initials(name) {
  return name.split(/\s+/).filter(Boolean).slice(0, 2).map((w) => [...w][0]).join('').toUpperCase();
}

function avatar(user) {
  const colour = /^#[0-9a-f]{6}$/i.test(user.accentColor || '') ? user.accentColor : '#7c5cff';
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96" width="96" height="96">`
    + `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${colour}"/><stop offset="1" stop-color="#1b1f2a"/></linearGradient></defs>`
    + `<rect width="96" height="96" fill="url(#g)"/>`
    + `<text x="48" y="60" text-anchor="middle" font-family="Georgia, serif" font-weight="700" font-size="36" fill="#fff">${escapeXml(initials(user.displayName || user.username))}</text></svg>`;
}

export function register(router) {
  router.get('/media/avatars/:file', ({ params, archive, res }) => {
    const match = /^(.+)\.svg$/.exec(params.file);
    const user = match ? archive.users.find((u) => u.username === match[1]) : null;
    if (!user) throw new ApiError(404, 'There is no such picture.');
    const body = Buffer.from(avatar(user));
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': body.length, 'Cache-Control': 'private, max-age=3600' });
    res.end(body);
    return undefined;
  });
}
