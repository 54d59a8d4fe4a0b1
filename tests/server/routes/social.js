// The feed and posts, comments, friends, the member directory and profiles.
import { ApiError } from '../lib/server.js';
import { uploadById } from './media.js';

const REACTIONS = ['like', 'love', 'fire', 'laugh', 'wow', 'sad'];

function canSee(archive, post, userId) {
  if (post.authorId === userId || post.visibility === 'public') return true;
  if (post.visibility === 'friends') return archive.friendsOf(userId).includes(post.authorId);
  return false;
}

export function postView(archive, post, userId) {
  const game = post.gameId ? archive.gameById(post.gameId) : null;
  return {
    id: post.id,
    kind: post.kind,
    author: archive.person(post.authorId),
    createdAt: post.createdAt,
    editedAt: post.editedAt,
    visibility: post.visibility,
    canEdit: post.authorId === userId,
    title: post.title,
    body: post.body,
    media: post.media,
    game: game ? { id: game.id, title: game.title } : null,
    reactions: post.reactions,
    myReaction: post.myReactions[userId] || null,
    commentCount: post.comments.length,
  };
}

function postOr404(archive, id, userId) {
  const post = archive.posts.find((p) => p.id === id);
  if (!post || !canSee(archive, post, userId)) throw new ApiError(404, 'That post is gone.');
  return post;
}

function ownPost(archive, id, userId) {
  const post = postOr404(archive, id, userId);
  if (post.authorId !== userId) throw new ApiError(403, 'Only the author can change that post.');
  return post;
}

function showcase(archive, userId, viewerId) {
  const u = archive.userById(userId);
  if (!u) throw new ApiError(404, 'There is nobody by that id.');
  const f = archive.friendship(userId, viewerId);
  const isSelf = userId === viewerId;
  const plays = Object.entries(archive.plays[userId] || {});
  const person = archive.person(userId);
  return {
    profile: {
      ...person,
      lastSeenAt: u.presence === 'offline' ? new Date(Date.now() - 5 * 3600 * 1000).toISOString() : null,
      pronouns: u.pronouns,
      tagline: u.tagline,
      discordUsername: null,
      bannerUrl: null,
      bannerPosition: 50,
      isSelf,
      friendship: f ? { status: f.status, outgoing: f.a === viewerId } : null,
      canViewDetail: true,
      visibility: 'public',
      bio: u.bio,
      links: [],
      favoriteGame: null,
      gameCount: plays.filter(([, p]) => p.inLibrary).length,
      totalPlaySeconds: plays.reduce((n, [, p]) => n + p.playSeconds, 0),
      achievementCount: plays.reduce((n, [, p]) => n + p.unlocked, 0),
      friendCount: archive.friendsOf(userId).length,
      createdAt: u.createdAt,
    },
    topGames: plays
      .filter(([, p]) => p.playSeconds > 0)
      .sort((a, b) => b[1].playSeconds - a[1].playSeconds)
      .slice(0, 5)
      .map(([gameId, p]) => {
        const game = archive.gameById(gameId);
        return { game: { id: game.id, title: game.title, coverUrl: game.art.cover }, totalSeconds: p.playSeconds };
      }),
    recentAchievements: [],
    posts: archive.posts.filter((p) => p.authorId === userId && canSee(archive, p, viewerId)).map((p) => postView(archive, p, viewerId)),
  };
}

export function register(router) {
  router.get('/feed', ({ query, user, archive }) => {
    const scope = query.get('scope') || 'friends';
    const kind = query.get('kind');
    const friends = archive.friendsOf(user.id);
    let posts = archive.posts.filter((p) => canSee(archive, p, user.id));
    if (scope === 'mine') posts = posts.filter((p) => p.authorId === user.id);
    if (scope === 'friends') posts = posts.filter((p) => p.authorId === user.id || friends.includes(p.authorId));
    if (kind) posts = posts.filter((p) => p.kind === kind);
    posts.sort((a, b) => b.createdAt.localeCompare(a.createdAt));
    const limit = Math.max(1, Number(query.get('limit') || 30));
    return posts.slice(0, limit).map((p) => postView(archive, p, user.id));
  });

  router.post('/posts', ({ body, user, archive }) => {
    const text = body && typeof body.body === 'string' ? body.body : '';
    const mediaIds = (body && Array.isArray(body.mediaIds)) ? body.mediaIds : [];
    if (!text.trim() && mediaIds.length === 0) throw new ApiError(400, 'Write something or attach a screenshot or clip');
    if (text.length > 8000 || mediaIds.length > 8) throw new ApiError(400, 'That post is too long');
    const attached = mediaIds.map((id) => uploadById(archive, id));
    if (attached.some((u) => !u || u.uploadedBy !== user.id)) throw new ApiError(400, 'One of the attachments was not uploaded by you.');
    const post = {
      id: archive.id('p'), authorId: user.id, kind: 'post', createdAt: archive.now(), editedAt: null,
      visibility: body.visibility === 'public' ? 'public' : 'friends', title: null, body: text || null,
      media: attached.map((u) => ({
        id: u.id, kind: u.kind === 'clip' ? 'clip' : 'image', url: u.url, thumbnailUrl: u.kind === 'clip' ? null : u.url,
      })),
      gameId: null, reactions: {}, myReactions: {}, comments: [],
    };
    archive.posts.push(post);
    return postView(archive, post, user.id);
  });

  router.patch('/posts/:id', ({ params, body, user, archive }) => {
    const post = ownPost(archive, params.id, user.id);
    if (body && typeof body.body === 'string') post.body = body.body;
    if (body && ['public', 'friends', 'private'].includes(body.visibility)) post.visibility = body.visibility;
    post.editedAt = archive.now();
    return postView(archive, post, user.id);
  });

  router.delete('/posts/:id', ({ params, user, archive }) => {
    const post = ownPost(archive, params.id, user.id);
    archive.posts = archive.posts.filter((p) => p !== post);
    return { ok: true };
  });

  router.put('/posts/:id/reaction', ({ params, body, user, archive }) => {
    const post = postOr404(archive, params.id, user.id);
    const wanted = body ? body.reaction : null;
    if (wanted !== null && !REACTIONS.includes(wanted)) throw new ApiError(400, 'That is not a reaction.');
    const before = post.myReactions[user.id];
    if (before) post.reactions[before] = Math.max(0, (post.reactions[before] || 1) - 1);
    if (wanted) {
      post.reactions[wanted] = (post.reactions[wanted] || 0) + 1;
      post.myReactions[user.id] = wanted;
    } else {
      delete post.myReactions[user.id];
    }
    return postView(archive, post, user.id);
  });

  router.get('/posts/:id/comments', ({ params, user, archive }) => postOr404(archive, params.id, user.id).comments
    .map((c) => ({ id: c.id, author: archive.person(c.authorId), body: c.body, createdAt: c.createdAt })));

  router.post('/posts/:id/comments', ({ params, body, user, archive }) => {
    const post = postOr404(archive, params.id, user.id);
    const text = body && typeof body.body === 'string' ? body.body : '';
    if (text.length < 1 || text.length > 2000) throw new ApiError(400, 'Write a comment');
    const comment = { id: archive.id('c'), authorId: user.id, body: text, createdAt: archive.now() };
    post.comments.push(comment);
    return { id: comment.id, author: archive.person(user.id), body: text, createdAt: comment.createdAt };
  });

  router.get('/friends', ({ user, archive }) => archive.friendsOf(user.id).map((id) => {
    const mine = new Set(Object.entries(archive.plays[user.id] || {}).filter(([, p]) => p.inLibrary).map(([g]) => g));
    const theirs = Object.entries(archive.plays[id] || {}).filter(([g, p]) => p.inLibrary && mine.has(g));
    return { profile: archive.person(id), sharedGameCount: theirs.length };
  }));

  router.get('/friends/requests', ({ user, archive }) => ({
    incoming: archive.friendships.filter((f) => f.status === 'pending' && f.b === user.id).map((f) => ({ profile: archive.person(f.a), requestedAt: f.at })),
    outgoing: archive.friendships.filter((f) => f.status === 'pending' && f.a === user.id).map((f) => ({ profile: archive.person(f.b), requestedAt: f.at })),
  }));

  router.post('/friends/requests', ({ body, user, archive }) => {
    const other = body && archive.userById(body.userId);
    if (!other || other.id === user.id) throw new ApiError(404, 'There is nobody by that id.');
    const existing = archive.friendship(user.id, other.id);
    if (existing) {
      if (existing.status === 'pending' && existing.b === user.id) existing.status = 'accepted';
      return { ok: true, status: existing.status };
    }
    archive.friendships.push({ a: user.id, b: other.id, status: 'pending', at: archive.now() });
    return { ok: true, status: 'pending' };
  });

  router.post('/friends/:id/accept', ({ params, user, archive }) => {
    const f = archive.friendship(user.id, params.id);
    if (!f || f.status !== 'pending' || f.b !== user.id) throw new ApiError(404, 'There is no request from them.');
    f.status = 'accepted';
    return { ok: true };
  });

  router.delete('/friends/:id', ({ params, user, archive }) => {
    const f = archive.friendship(user.id, params.id);
    if (!f) throw new ApiError(404, 'You are not friends.');
    archive.friendships = archive.friendships.filter((x) => x !== f);
    return { ok: true };
  });

  router.get('/profiles', ({ query, user, archive }) => {
    const q = (query.get('query') || '').trim().toLowerCase();
    const limit = Math.max(1, Number(query.get('limit') || 20));
    return archive.users
      .filter((u) => u.id !== user.id && (u.username.includes(q) || u.displayName.toLowerCase().includes(q)))
      .slice(0, limit)
      .map((u) => archive.person(u.id));
  });

  router.get('/profiles/:id/showcase', ({ params, user, archive }) => showcase(archive, params.id, user.id));

  router.get('/members', ({ query, archive }) => {
    const q = (query.get('query') || '').trim().toLowerCase();
    const all = archive.users.filter((u) => !q || u.username.includes(q) || u.displayName.toLowerCase().includes(q));
    const offset = Math.max(0, Number(query.get('offset') || 0));
    const limit = Math.max(1, Number(query.get('limit') || 30));
    return { items: all.slice(offset, offset + limit).map((u) => archive.person(u.id)), total: all.length };
  });

  router.get('/account/discord/neighbours', ({ user, archive }) => ({
    neighbours: archive.users
      .filter((u) => u.discordUsername && u.id !== user.id)
      .map((u) => ({ userId: u.id, username: u.username, avatarUrl: `/media/avatars/${u.username}.svg`, discordUsername: u.discordUsername })),
  }));
}
