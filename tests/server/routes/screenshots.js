// Screenshots of the demo games: small SVG scenes drawn from the game's id and the
// picture's number when they are asked for, so the repository carries no image files.
// Addresses: /media/screenshots/<game id>-<n>.svg (with the member's token).
import crypto from 'node:crypto';

import { ApiError } from '../lib/server.js';

const escapeXml = (text) => text.replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);

function scene(game, n) {
  const h = crypto.createHash('sha256').update(`${game.id}#${n}`).digest();
  const hue = (h[0] * 360) / 256;
  const sky = `hsl(${hue.toFixed(0)} 55% ${30 + (h[1] % 25)}%)`;
  const dusk = `hsl(${((hue + 40) % 360).toFixed(0)} 60% ${12 + (h[2] % 12)}%)`;
  const W = 1280;
  const H = 720;
  const ridge = (base, amp, seed) => {
    const pts = Array.from({ length: 9 }, (_, i) => `${(i * W) / 8},${(base - (h[(seed + i) % 32] / 255) * amp).toFixed(0)}`);
    return `M0 ${H} L${pts.join(' L')} L${W} ${H} Z`;
  };
  const sunX = 200 + (h[3] / 255) * 880;
  const sunY = 140 + (h[4] / 255) * 200;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" width="${W}" height="${H}">`
    + `<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${dusk}"/><stop offset="1" stop-color="${sky}"/></linearGradient>`
    + `<rect width="${W}" height="${H}" fill="url(#sky)"/>`
    + `<circle cx="${sunX.toFixed(0)}" cy="${sunY.toFixed(0)}" r="${60 + (h[5] % 50)}" fill="#fff" fill-opacity=".28"/>`
    + `<path d="${ridge(470, 160, 6)}" fill="#000" fill-opacity=".25"/>`
    + `<path d="${ridge(590, 120, 15)}" fill="#000" fill-opacity=".4"/>`
    + `<text x="40" y="${H - 40}" font-family="Georgia, serif" font-size="34" fill="#fff" fill-opacity=".85">${escapeXml(game.title)} · ${n}</text>`
    + '</svg>';
}

export function register(router) {
  router.get('/media/screenshots/:file', ({ params, archive, res }) => {
    const match = /^(.+)-([1-9][0-9]?)\.svg$/.exec(params.file);
    const game = match ? archive.gameById(match[1]) : null;
    if (!game) throw new ApiError(404, 'There is no such picture.');
    const body = Buffer.from(scene(game, Number(match[2])));
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': body.length, 'Cache-Control': 'private, max-age=3600' });
    res.end(body);
    return undefined;
  });
}
