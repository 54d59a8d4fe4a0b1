// Artwork for the demo catalogue: covers, heroes and icons drawn as small SVG pictures
// from the game's id and title when they are asked for, so the repository carries no
// image files. Addresses as `image_url` builds them: /media/{covers,heroes,icons}/<id>.svg
// with the member's token in the query.
import crypto from 'node:crypto';

import { ApiError } from '../lib/server.js';

const MOTIFS = ['hills', 'rings', 'stripes', 'dots', 'sun'];

function traitsOf(id) {
  const h = crypto.createHash('sha256').update(id).digest();
  return { hue: (h[0] * 360) / 256, shift: 40 + (h[1] % 120), motif: MOTIFS[h[2] % MOTIFS.length], turn: h[3] % 2 === 0, seed: h };
}

const escapeXml = (text) => text.replace(/[<>&"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]);

function motif({ motif: kind, seed }, w, h) {
  const ink = 'fill="#fff" fill-opacity=".14"';
  switch (kind) {
    case 'hills':
      return `<path ${ink} d="M0 ${h * 0.7} Q${w * 0.25} ${h * 0.5} ${w * 0.5} ${h * 0.68} T${w} ${h * 0.6} V${h} H0Z"/>`
        + `<path fill="#000" fill-opacity=".18" d="M0 ${h * 0.82} Q${w * 0.35} ${h * 0.66} ${w * 0.7} ${h * 0.8} T${w} ${h * 0.76} V${h} H0Z"/>`;
    case 'rings':
      return [0.18, 0.3, 0.42].map((r) => `<circle cx="${(w * (0.25 + seed[5] / 512)).toFixed(0)}" cy="${(h * (0.2 + seed[6] / 1024)).toFixed(0)}" r="${Math.min(w, h) * r}" fill="none" stroke="#fff" stroke-opacity=".16" stroke-width="${Math.min(w, h) * 0.03}"/>`).join('');
    case 'stripes':
      return Array.from({ length: 6 }, (_, i) => `<rect x="${-w * 0.2 + i * w * 0.22}" y="${-h * 0.1}" width="${w * 0.08}" height="${h * 1.3}" ${ink} transform="rotate(18 ${w / 2} ${h / 2})"/>`).join('');
    case 'dots':
      return Array.from({ length: 24 }, (_, i) => {
        const x = (seed[4 + i] / 255) * w;
        const y = (seed[(i * 7) % 32] / 255) * h * 0.75;
        return `<circle cx="${x.toFixed(0)}" cy="${y.toFixed(0)}" r="${(Math.min(w, h) * (0.01 + (seed[i % 32] % 5) / 160)).toFixed(1)}" ${ink}/>`;
      }).join('');
    default:
      return `<circle cx="${(w * (0.3 + seed[7] / 640)).toFixed(0)}" cy="${h * 0.42}" r="${Math.min(w, h) * 0.22}" fill="#fff" fill-opacity=".22"/>`
        + `<rect y="${h * 0.62}" width="${w}" height="${h * 0.38}" fill="#000" fill-opacity=".2"/>`;
  }
}

function background(t, w, h) {
  const a = `hsl(${t.hue.toFixed(0)} 55% 42%)`;
  const b = `hsl(${((t.hue + t.shift) % 360).toFixed(0)} 60% 18%)`;
  return `<defs><linearGradient id="g" x1="0" y1="0" x2="${t.turn ? 1 : 0.3}" y2="1">`
    + `<stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs>`
    + `<rect width="${w}" height="${h}" fill="url(#g)"/>${motif(t, w, h)}`;
}

// Breaks a title into lines of about `width` characters at word boundaries.
function lines(title, width) {
  const out = [];
  for (const word of title.split(/\s+/)) {
    const last = out[out.length - 1];
    if (last && (last + ' ' + word).length <= width) out[out.length - 1] = `${last} ${word}`;
    else out.push(word);
  }
  return out.slice(0, 4);
}

function cover(game) {
  const t = traitsOf(game.id);
  const rows = lines(game.title, 11);
  const size = rows.some((r) => r.length > 9) ? 34 : 40;
  const top = 450 - 36 - (rows.length - 1) * size * 1.1;
  const text = rows.map((r, i) => `<tspan x="24" y="${(top + i * size * 1.1).toFixed(0)}">${escapeXml(r)}</tspan>`).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 450" width="300" height="450">${background(t, 300, 450)}`
    + '<linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-opacity="0"/><stop offset="1" stop-opacity=".55"/></linearGradient>'
    + '<rect y="200" width="300" height="250" fill="url(#s)"/>'
    + `<text font-family="Georgia, serif" font-weight="700" font-size="${size}" fill="#fff">${text}</text></svg>`;
}

function hero(game) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1600 700" width="1600" height="700">${background(traitsOf(game.id), 1600, 700)}</svg>`;
}

function icon(game) {
  const letters = game.title.replace(/^The /, '').split(/\s+/).slice(0, 2).map((w) => w[0]).join('').toUpperCase();
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128" width="128" height="128">${background(traitsOf(game.id), 128, 128)}`
    + `<text x="64" y="80" text-anchor="middle" font-family="Georgia, serif" font-weight="700" font-size="48" fill="#fff">${escapeXml(letters)}</text></svg>`;
}

const DRAW = { covers: cover, heroes: hero, icons: icon };

export function register(router) {
  for (const [kind, draw] of Object.entries(DRAW)) {
    router.get(`/media/${kind}/:file`, ({ params, archive, res }) => {
      const match = /^(.+)\.svg$/.exec(params.file);
      const game = match ? archive.gameById(match[1]) : null;
      if (!game) throw new ApiError(404, 'There is no such picture.');
      const body = Buffer.from(draw(game));
      res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': body.length, 'Cache-Control': 'private, max-age=3600' });
      res.end(body);
      return undefined;
    });
  }
}
