// Media uploads: pictures and clips that members attach to posts and messages. The
// archive keeps what it was sent; the request log shows the bytes as they arrived.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { ApiError } from '../lib/server.js';
import { persistPiece, writeFileAtomic } from '../lib/state.js';

const ACCEPTED = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'video/mp4', 'video/webm']);
const uploads = new WeakMap();  // archive -> Map(id -> upload)

// Kept between runs of the demo archive: the records in the state file, the bytes in
// uploads/<id> (written once; an id is never reused).
persistPiece('uploads', {
  save: (archive, dir) => {
    const mine = uploads.get(archive) || new Map();
    fs.mkdirSync(path.join(dir, 'uploads'), { recursive: true });
    return [...mine.values()].map(({ bytes, ...record }) => {
      const file = path.join(dir, 'uploads', record.id);
      if (!fs.existsSync(file)) writeFileAtomic(file, bytes);
      return record;
    });
  },
  load: (archive, records, dir) => {
    const mine = new Map();
    for (const record of records) {
      const file = path.join(dir, 'uploads', path.basename(record.id));
      if (fs.existsSync(file)) mine.set(record.id, { ...record, bytes: fs.readFileSync(file) });
    }
    uploads.set(archive, mine);
  },
});

/** The upload of that id, or null. */
export function uploadById(archive, id) {
  return (uploads.get(archive) || new Map()).get(id) || null;
}

export function register(router) {
  // What was uploaded is shown as it came; a clip has no separate picture, so a
  // thumbnail request answers the same bytes.
  router.get('/media/uploads/:id', ({ params, archive, res }) => {
    const upload = uploadById(archive, params.id);
    if (!upload) throw new ApiError(404, 'There is no such upload.');
    res.writeHead(200, { 'Content-Type': upload.contentType, 'Content-Length': upload.bytes.length, 'Cache-Control': 'private, max-age=3600' });
    res.end(upload.bytes);
    return undefined;
  });


  router.post('/media', ({ req, query, rawBody, user, archive }) => {
    const contentType = String(req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
    if (!ACCEPTED.has(contentType)) throw new ApiError(415, 'That kind of file cannot be attached here.');
    if (!rawBody.length) throw new ApiError(400, 'The upload is empty.');
    const kind = query.get('kind') || 'attachment';
    const id = archive.id('m');
    const upload = {
      id,
      kind,
      contentType,
      sizeBytes: rawBody.length,
      sha256: crypto.createHash('sha256').update(rawBody).digest('hex'),
      url: `/media/uploads/${id}`,
      uploadedBy: user.id,
      uploadedAt: archive.now(),
    };
    if (!uploads.has(archive)) uploads.set(archive, new Map());
    uploads.get(archive).set(id, { ...upload, bytes: rawBody });
    return upload;
  });
}
