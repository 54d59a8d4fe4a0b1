// Pictures attached to the demo posts: small SVG scenes drawn from the post id and the
// picture's number when asked for (/media/posts/<post id>-<n>.svg), so the repository
// carries no image files. "?size=thumb" answers the same picture at a smaller size.
import crypto from 'node:crypto';

import { ApiError } from '../lib/server.js';

function scene(key, thumb) {
  const h = crypto.createHash('sha256').update(key).digest();
  const hue = (h[0] * 360) / 256;
  const W = thumb ? 320 : 1280;
  const H = thumb ? 180 : 720;
  const top = `hsl(${hue.toFixed(0)} 50% ${18 + (h[1] % 14)}%)`;
  const bottom = `hsl(${((hue + 70) % 360).toFixed(0)} 60% ${38 + (h[2] % 20)}%)`;
  const shapes = Array.from({ length: 7 }, (_, i) => {
    const x = ((h[3 + i] / 255) * W).toFixed(0);
    const y = ((0.35 + (h[10 + i] / 255) * 0.6) * H).toFixed(0);
    const r = ((0.03 + (h[17 + i] / 255) * 0.09) * W).toFixed(0);
    return `<circle cx="${x}" cy="${y}" r="${r}" fill="#fff" fill-opacity="${(0.08 + (h[24 + i] % 20) / 100).toFixed(2)}"/>`;
  }).join('');
  const horizon = (0.55 + (h[31] / 255) * 0.2) * H;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" width="${W}" height="${H}">`
    + `<linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${top}"/><stop offset="1" stop-color="${bottom}"/></linearGradient>`
    + `<rect width="${W}" height="${H}" fill="url(#bg)"/>${shapes}`
    + `<path d="M0 ${H} L0 ${horizon.toFixed(0)} Q${W / 2} ${(horizon - H * 0.18).toFixed(0)} ${W} ${horizon.toFixed(0)} L${W} ${H} Z" fill="#000" fill-opacity=".3"/>`
    + '</svg>';
}

export function register(router) {
  router.get('/media/posts/:file', ({ params, query, archive, res }) => {
    const match = /^(.+)-([1-9])\.svg$/.exec(params.file);
    const known = match && archive.posts.some((p) => p.id === match[1] && p.media.some((m) => m.url === `/media/posts/${params.file}`));
    if (!known) throw new ApiError(404, 'There is no such picture.');
    const body = Buffer.from(scene(params.file, query.get('size') === 'thumb'));
    res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': body.length, 'Cache-Control': 'private, max-age=3600' });
    res.end(body);
    return undefined;
  });
}
