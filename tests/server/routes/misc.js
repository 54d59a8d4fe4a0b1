// Server information, custom buttons, the member's own profile, save usage, problem
// reports and announcements.
import { ApiError } from '../lib/server.js';
import { postView } from './social.js';

export function register(router) {
  // The client version announced: the client's own unless an offer is turned on
  // (`--offer-client VERSION`, or POST /__control/client-offer {version} / {version: null}).
  router.get('/public/info', ({ archive, server }) => {
    const offer = archive.clientOffer
      || (server.options.offerClient ? { version: server.options.offerClient, downloadFileName: `Quellmoor-Setup-${server.options.offerClient}.exe` } : null);
    return {
      name: 'Quellmoor Demo Archive',
      clientVersion: offer ? offer.version : '0.9.0',
      downloadFileName: offer ? offer.downloadFileName : null,
      theme: null,
    };
  }, { auth: false });

  (router.controls || (router.controls = new Map())).set('POST /__control/client-offer', ({ server, input }) => {
    const version = input && typeof input.version === 'string' ? input.version : null;
    server.archive.clientOffer = version
      ? { version, downloadFileName: input.downloadFileName === undefined ? `Quellmoor-Setup-${version}.exe` : input.downloadFileName }
      : null;
    return { offer: server.archive.clientOffer };
  });

  router.get('/client-buttons', ({ query, archive }) => {
    const placement = query.get('placement');
    return archive.clientButtons.filter((b) => !placement || b.placement === placement)
      .map(({ placement: _p, ...b }) => ({ ...b, description: b.description || undefined }));
  });

  router.get('/profile', ({ user, archive }) => {
    const person = archive.person(user.id);
    const plays = Object.values(archive.plays[user.id] || {});
    return {
      displayName: user.displayName,
      bio: user.bio,
      accentColor: user.accentColor,
      country: user.country || null,
      pronouns: user.pronouns,
      tagline: user.tagline,
      bannerPosition: user.bannerPosition ?? 50,
      links: user.links || [],
      bannerUrl: null,
      avatarUrl: person.avatarUrl,
      gameCount: plays.filter((p) => p.inLibrary).length,
      achievementCount: plays.reduce((n, p) => n + p.unlocked, 0),
      friendCount: archive.friendsOf(user.id).length,
      favoriteGame: null,
      visibility: user.visibility || 'public',
      showActivity: user.showActivity ?? true,
    };
  });

  router.patch('/profile', ({ body, user }) => {
    if (!body || typeof body !== 'object') throw new ApiError(400, 'Nothing to change.');
    if ('displayName' in body) {
      const name = String(body.displayName || '').trim();
      if (name.length < 1 || name.length > 48) throw new ApiError(400, 'A display name has 1 to 48 characters.');
      user.displayName = name;
    }
    for (const key of ['bio', 'accentColor', 'country', 'pronouns', 'tagline', 'bannerPosition', 'links', 'visibility', 'showActivity']) {
      if (key in body) user[key] = body[key];
    }
    return { ok: true };
  });

  router.get('/saves', () => ({ usage: { bytes: 48234496, slots: 3, versions: 7 }, quotaBytes: 1073741824 }));

  router.get('/bugs/mine', ({ user, archive }) => archive.bugs.filter((b) => b.userId === user.id)
    .map((b) => ({ id: b.id, title: b.title, status: b.status, createdAt: b.createdAt, reply: b.reply || undefined }))
    .sort((a, b) => b.createdAt.localeCompare(a.createdAt)));

  router.post('/bugs', ({ body, user, archive }) => {
    const title = body && typeof body.title === 'string' ? body.title.trim() : '';
    const text = body && typeof body.body === 'string' ? body.body.trim() : '';
    if (title.length < 3 || title.length > 160) throw new ApiError(400, 'Give the report a title of 3 to 160 characters.');
    if (text.length < 1 || text.length > 4000) throw new ApiError(400, 'Describe the problem in up to 4000 characters.');
    if (!['crash', 'broken', 'annoying', 'cosmetic'].includes(body.severity)) throw new ApiError(400, 'Choose how bad it is.');
    const bug = {
      id: archive.id('bug'), userId: user.id, title, body: text, severity: body.severity, status: 'open', createdAt: archive.now(),
      gameId: body.gameId ?? null, clientVersion: body.clientVersion ?? null, platform: body.platform ?? null, diagnostics: body.diagnostics ?? null,
    };
    archive.bugs.push(bug);
    return { id: bug.id };
  });

  router.post('/admin/announcements', ({ body, user, archive }) => {
    if (user.role !== 'admin') throw new ApiError(403, 'Only the archive\'s operators can announce.');
    const title = body && typeof body.title === 'string' ? body.title.trim() : '';
    if (title.length < 1 || title.length > 120) throw new ApiError(400, 'An announcement needs a title of up to 120 characters.');
    const post = {
      id: archive.id('p'), authorId: user.id, kind: 'announcement', createdAt: archive.now(), editedAt: null,
      visibility: 'public', title, body: body.body || null, media: [], gameId: null, reactions: {}, myReactions: {}, comments: [],
    };
    archive.posts.push(post);
    return postView(archive, post, user.id);
  });
}
