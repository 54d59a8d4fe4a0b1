// The catalogue, the member's library and favourites, achievements, rules and groups.
import { achievementNames, achievementRules } from '../data/achievements.js';
import { detailOf } from '../data/detail.js';
import { ApiError } from '../lib/server.js';
import { pushToMember } from './realtime.js';

const SORTS = {
  title: (a, b) => a.sortTitle.localeCompare(b.sortTitle),
  added: (a, b) => a.addedAt.localeCompare(b.addedAt),
  played: (a, b) => (a.lastPlayedAt || '').localeCompare(b.lastPlayedAt || ''),
  playtime: (a, b) => a.playSeconds - b.playSeconds,
  rating: (a, b) => (a.rating ?? -1) - (b.rating ?? -1),
  released: (a, b) => (a.releaseDate || '').localeCompare(b.releaseDate || ''),
  size: (a, b) => a.sizeBytes - b.sizeBytes,
};

function gameOr404(archive, id) {
  const game = archive.gameById(id);
  if (!game) throw new ApiError(404, 'That game is not in the archive.');
  return game;
}

function achievementOf(game, i) {
  const names = achievementNames[game.id] || [];
  return { id: `${game.id}-a${i + 1}`, name: names[i] || `${game.title} milestone ${i + 1}`, iconUrl: null };
}

// When each of a member's achievements was unlocked: the demo's own play records
// count the first ones as unlocked; a report adds exactly those it names.
function unlockedTimes(play, game) {
  if (play.unlockedTimes) return play.unlockedTimes;
  const times = {};
  const base = Date.now();
  for (let i = 0; i < Math.min(play.unlocked, game.achievements); i += 1) {
    times[`${game.id}-a${i + 1}`] = new Date(base - (play.unlocked - i) * 3600 * 1000).toISOString();
  }
  return times;
}

function unlockedAt(play, game, i) {
  return unlockedTimes(play, game)[`${game.id}-a${i + 1}`] || null;
}

function groupsOf(archive, userId) {
  return archive.collections[userId] || (archive.collections[userId] = []);
}

function collectionView(c) {
  return { id: c.id, name: c.name, color: c.color, gameCount: c.gameIds.length };
}

function idList(body) {
  if (!body || !Array.isArray(body.gameIds) || body.gameIds.some((x) => typeof x !== 'string')) {
    throw new ApiError(400, 'Name the games.');
  }
  return body.gameIds;
}

export function register(router) {
  router.get('/games', ({ query, user, archive }) => {
    let items = archive.games.map((g) => archive.gameSummary(g, user.id));
    if (query.get('scope') === 'library') items = items.filter((g) => g.inLibrary);
    const search = (query.get('search') || '').trim().toLowerCase();
    if (search) items = items.filter((g) => g.title.toLowerCase().includes(search));
    if (query.get('favoritesOnly') === 'true') items = items.filter((g) => g.isFavorite);
    const genre = query.get('genre');
    if (genre) items = items.filter((g) => g.genres.includes(genre));
    const collectionId = query.get('collectionId');
    if (collectionId) {
      const group = groupsOf(archive, user.id).find((c) => c.id === collectionId);
      items = group ? items.filter((g) => group.gameIds.includes(g.id)) : [];
    }
    const sort = SORTS[query.get('sort')] || SORTS.title;
    items.sort(sort);
    if ((query.get('order') || 'asc') === 'desc') items.reverse();
    const total = items.length;
    const offset = Math.max(0, Number(query.get('offset') || 0));
    const limit = Math.min(500, Math.max(1, Number(query.get('limit') || 50)));
    return { items: items.slice(offset, offset + limit), total };
  });

  router.get('/games/filters', ({ archive }) => {
    const counts = new Map();
    for (const g of archive.games) for (const genre of g.genres) counts.set(genre, (counts.get(genre) || 0) + 1);
    const genres = [...counts].map(([value, count]) => ({ value, count })).sort((a, b) => b.count - a.count || a.value.localeCompare(b.value));
    return { genres };
  });

  router.get('/games/:id', ({ params, user, archive }) => {
    const game = gameOr404(archive, params.id);
    return {
      ...archive.gameSummary(game, user.id),
      developers: game.developers,
      ...detailOf(game),
    };
  });

  router.post('/games/:id/library', ({ params, user, archive }) => {
    gameOr404(archive, params.id);
    archive.setPlay(user.id, params.id, { inLibrary: true });
    return { ok: true, inLibrary: true };
  });

  router.delete('/games/:id/library', ({ params, user, archive }) => {
    gameOr404(archive, params.id);
    archive.setPlay(user.id, params.id, { inLibrary: false });
    return { ok: true, inLibrary: false };
  });

  router.post('/games/:id/favorite', ({ params, body, user, archive }) => {
    gameOr404(archive, params.id);
    const favorite = !!(body && body.favorite);
    archive.setPlay(user.id, params.id, { isFavorite: favorite });
    return { ok: true, favorite };
  });

  router.get('/games/:id/achievements', ({ params, user, archive }) => {
    const game = gameOr404(archive, params.id);
    const play = archive.playOf(user.id, game.id);
    return Array.from({ length: game.achievements }, (_, i) => ({
      ...achievementOf(game, i),
      description: i % 3 === 0 ? null : `Reach milestone ${i + 1}.`,
      unlockedAt: unlockedAt(play, game, i),
      globalPercent: Math.max(1, 90 - i * 7),
    }));
  });

  // The keys the client's rules unlocked; new ones are recorded and announced on the
  // member's push channel, as the real archive does.
  router.post('/games/:id/achievements/report', ({ params, body, user, archive, server }) => {
    const game = gameOr404(archive, params.id);
    const keys = body && body.keys;
    if (!Array.isArray(keys) || keys.length > 500 || keys.some((k) => typeof k !== 'string' || k.length < 1 || k.length > 120)) {
      throw new ApiError(400, 'That is not an achievement report.');
    }
    (archive.achievementReports || (archive.achievementReports = [])).push({ userId: user.id, gameId: game.id, keys });
    const play = archive.playOf(user.id, game.id);
    const times = { ...unlockedTimes(play, game) };
    const known = Array.from({ length: game.achievements }, (_, i) => achievementOf(game, i));
    const fresh = known.filter((a) => keys.includes(a.id) && !times[a.id]);
    const now = archive.now();
    for (const a of fresh) times[a.id] = now;
    archive.setPlay(user.id, game.id, { unlockedTimes: times, unlocked: Object.keys(times).length });
    for (const a of fresh) {
      pushToMember(server, user.username, { type: 'achievement', gameId: game.id, achievement: { ...a, unlockedAt: now } });
    }
    return { unlocked: fresh.map((a) => a.id) };
  });

  router.get('/games/:id/rules', ({ params, archive }) => {
    const game = gameOr404(archive, params.id);
    return {
      save: game.hasSaveRule ? [{ pathTemplate: `{documents}/My Games/${game.title}/Saves`, include: null, exclude: '*.tmp' }] : [],
      launch: game.hasLaunchRule ? [{ executable: null, args: null, workingDir: null }] : [],
      achievements: achievementRules[game.id] || [],
    };
  });

  router.get('/collections', ({ user, archive }) => groupsOf(archive, user.id).map(collectionView));

  router.post('/collections', ({ body, user, archive }) => {
    const name = body && typeof body.name === 'string' ? body.name.trim() : '';
    if (name.length < 1 || name.length > 60) throw new ApiError(400, 'Give the group a name of up to 60 characters.');
    const group = { id: archive.id('col'), name, color: (body && body.color) || 'moor', gameIds: [] };
    groupsOf(archive, user.id).push(group);
    return collectionView(group);
  });

  router.delete('/collections/:id', ({ params, user, archive }) => {
    const groups = groupsOf(archive, user.id);
    const i = groups.findIndex((c) => c.id === params.id);
    if (i < 0) throw new ApiError(404, 'That group does not exist.');
    groups.splice(i, 1);
    return { ok: true };
  });

  router.post('/collections/membership', ({ body, user, archive }) => {
    const out = {};
    for (const id of idList(body)) out[id] = groupsOf(archive, user.id).filter((c) => c.gameIds.includes(id)).map((c) => c.id);
    return out;
  });

  router.post('/collections/:id/games', ({ params, body, user, archive }) => {
    const group = groupsOf(archive, user.id).find((c) => c.id === params.id);
    if (!group) throw new ApiError(404, 'That group does not exist.');
    for (const id of idList(body)) if (!group.gameIds.includes(id)) group.gameIds.push(id);
    return collectionView(group);
  });

  router.post('/collections/:id/games/remove', ({ params, body, user, archive }) => {
    const group = groupsOf(archive, user.id).find((c) => c.id === params.id);
    if (!group) throw new ApiError(404, 'That group does not exist.');
    const drop = new Set(idList(body));
    group.gameIds = group.gameIds.filter((id) => !drop.has(id));
    return collectionView(group);
  });
}
