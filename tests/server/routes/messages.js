// Private conversations between friends, direct or in groups.
import { DEMO_INCOMING } from '../data/messages.js';
import { ApiError } from '../lib/server.js';
import { uploadById } from './media.js';
import { onDemoConnection, pushToMember } from './realtime.js';

const DEMO_MESSAGE_MS = 5000;
const demoSent = new WeakSet();  // archives whose demo message went out

function member(archive, conv, id) {
  const u = archive.userById(id);
  return { userId: u.id, username: u.username, displayName: u.displayName, avatarUrl: `/media/avatars/${u.username}.svg`, accentColor: u.accentColor, leftAt: conv.left[id] || null };
}

function conversationView(archive, conv, userId) {
  const read = conv.lastRead[userId] || 0;
  const last = conv.messages[conv.messages.length - 1];
  return {
    id: conv.id,
    kind: conv.kind,
    title: conv.title,
    members: conv.memberIds.map((id) => member(archive, conv, id)),
    lastMessagePreview: last ? (last.deleted ? 'Message withdrawn' : (last.body || (last.gameId ? 'Shared a game' : 'Attachment'))) : null,
    unreadCount: conv.messages.slice(read).filter((m) => m.senderId !== userId && !m.deleted).length,
  };
}

function messageView(archive, conv, m, userId) {
  const muted = ((archive.mutes[userId]) || []).includes(m.senderId);
  const reply = m.replyToId ? conv.messages.find((x) => x.id === m.replyToId) : null;
  const game = m.gameId ? archive.gameById(m.gameId) : null;
  return {
    id: m.id,
    senderId: m.senderId,
    createdAt: m.createdAt,
    body: m.deleted ? '' : m.body,
    deleted: m.deleted,
    muted,
    replyTo: reply ? { senderName: archive.userById(reply.senderId).displayName, excerpt: reply.deleted ? '' : reply.body } : null,
    game: game && !m.deleted ? { id: game.id, title: game.title, coverUrl: game.art.cover, releaseYear: game.releaseDate ? Number(game.releaseDate.slice(0, 4)) : null, genres: game.genres } : null,
    attachments: m.deleted ? [] : m.attachments,
    reactions: m.reactions.map((r) => ({ emoji: r.emoji, count: r.users.length, mine: r.users.includes(userId) })),
  };
}

// Every member but `exceptId` who has not left hears of it, each with their own view.
function announce(server, archive, conv, exceptId, messageFor) {
  for (const id of conv.memberIds) {
    if (id === exceptId || conv.left[id]) continue;
    const u = archive.userById(id);
    if (u) pushToMember(server, u.username, messageFor(id));
  }
}

function addMessage(server, archive, conv, senderId, fields) {
  const m = {
    id: archive.id('msg'), senderId, createdAt: archive.now(), body: '', deleted: false,
    replyToId: null, gameId: null, attachments: [], reactions: [], ...fields,
  };
  conv.messages.push(m);
  conv.lastRead[senderId] = conv.messages.length;
  announce(server, archive, conv, senderId, (id) => ({ type: 'message', message: { conversationId: conv.id, ...messageView(archive, conv, m, id) } }));
  return m;
}

function incoming(server, archive, input) {
  const conv = archive.conversations.find((c) => c.id === (input.conversationId || DEMO_INCOMING.conversationId));
  if (!conv) throw new ApiError(404, 'That conversation does not exist.');
  const senderId = input.senderId || conv.memberIds.find((id) => id !== 'u-demo') || DEMO_INCOMING.senderId;
  const m = addMessage(server, archive, conv, senderId, { body: typeof input.body === 'string' ? input.body : DEMO_INCOMING.body });
  return { message: messageView(archive, conv, m, senderId) };
}

function conversationOr404(archive, id, userId) {
  const conv = archive.conversations.find((c) => c.id === id);
  if (!conv || !conv.memberIds.includes(userId)) throw new ApiError(404, 'That conversation does not exist.');
  return conv;
}

function findMessage(archive, id, userId) {
  for (const conv of archive.conversations) {
    const m = conv.messages.find((x) => x.id === id);
    if (m && conv.memberIds.includes(userId)) return { conv, m };
  }
  throw new ApiError(404, 'That message does not exist.');
}

export function register(router) {
  // A friend writes to a member on demand (tests), or once a few seconds after the demo
  // member connects (the run command). Body: {conversationId?, senderId?, body?}.
  (router.controls || (router.controls = new Map())).set('POST /__control/messages/incoming',
    ({ server, input }) => incoming(server, server.archive, input || {}));
  onDemoConnection((server, username) => {
    const archive = server.archive;
    if (demoSent.has(archive) || username !== 'demo') return;
    demoSent.add(archive);
    setTimeout(() => {
      if (server.archive === archive) incoming(server, archive, {});
    }, DEMO_MESSAGE_MS).unref();
  });

  router.get('/messages/conversations', ({ user, archive }) => ({
    conversations: archive.conversations.filter((c) => c.memberIds.includes(user.id) && !c.left[user.id]).map((c) => conversationView(archive, c, user.id)),
  }));

  router.post('/messages/conversations', ({ body, user, archive, server }) => {
    const ids = body && Array.isArray(body.memberIds) ? body.memberIds : [];
    if (ids.length === 0 || ids.length > 32) throw new ApiError(400, 'Pick between 1 and 32 people.');
    const friends = archive.friendsOf(user.id);
    if (ids.some((id) => !friends.includes(id))) throw new ApiError(403, 'You can only message friends.');
    const kind = body.kind === 'group' || ids.length > 1 ? 'group' : 'direct';
    const title = kind === 'group' && typeof body.title === 'string' && body.title.trim() ? body.title.trim().slice(0, 80) : null;
    const conv = { id: archive.id('cv'), kind, title, memberIds: [user.id, ...ids], left: {}, lastRead: {}, messages: [] };
    archive.conversations.push(conv);
    announce(server, archive, conv, user.id, () => ({ type: 'conversation', conversationId: conv.id }));
    return { conversation: conversationView(archive, conv, user.id) };
  });

  router.get('/messages/conversations/:id/messages', ({ params, query, user, archive }) => {
    const conv = conversationOr404(archive, params.id, user.id);
    const limit = Math.max(1, Number(query.get('limit') || 100));
    // `before` (a message id) pages back through older messages.
    const at = query.get('before') ? conv.messages.findIndex((m) => m.id === query.get('before')) : -1;
    const upTo = at >= 0 ? at : conv.messages.length;
    return { messages: conv.messages.slice(Math.max(0, upTo - limit), upTo).map((m) => messageView(archive, conv, m, user.id)) };
  });

  router.post('/messages/conversations/:id/messages', ({ params, body, user, archive, server }) => {
    const conv = conversationOr404(archive, params.id, user.id);
    const text = body && typeof body.body === 'string' ? body.body : '';
    const mediaIds = body && Array.isArray(body.mediaIds) ? body.mediaIds : [];
    const gameId = body && typeof body.gameId === 'string' ? body.gameId : null;
    if (!text.trim() && mediaIds.length === 0 && !gameId) throw new ApiError(400, 'Write something, attach something or share a game.');
    if (text.length > 4000) throw new ApiError(400, 'That message is too long: 4,000 characters at most.');
    if (mediaIds.length > 6) throw new ApiError(400, 'Six attachments at most.');
    if (gameId && !archive.gameById(gameId)) throw new ApiError(404, 'That game is not in the archive.');
    const replyToId = body.replyToId && conv.messages.some((x) => x.id === body.replyToId) ? body.replyToId : null;
    const attachments = mediaIds.map((id) => ({ mediaId: id, kind: uploadById(archive, id)?.kind === 'clip' ? 'clip' : 'image', url: `/media/uploads/${id}` }));
    const m = addMessage(server, archive, conv, user.id, { body: text, replyToId, gameId, attachments });
    return { message: messageView(archive, conv, m, user.id) };
  });

  router.post('/messages/:id/reactions', ({ params, body, user, archive, server }) => {
    const { conv, m } = findMessage(archive, params.id, user.id);
    const emoji = body && typeof body.emoji === 'string' ? body.emoji : '';
    if (!emoji) throw new ApiError(400, 'Pick an emoji.');
    let r = m.reactions.find((x) => x.emoji === emoji);
    if (r && r.users.includes(user.id)) r.users = r.users.filter((u) => u !== user.id);
    else if (r) r.users.push(user.id);
    else m.reactions.push((r = { emoji, users: [user.id] }));
    m.reactions = m.reactions.filter((x) => x.users.length > 0);
    announce(server, archive, conv, user.id, (id) => ({ type: 'message-reactions', conversationId: conv.id, messageId: m.id, reactions: messageView(archive, conv, m, id).reactions }));
    return { reactions: messageView(archive, conv, m, user.id).reactions };
  });

  router.delete('/messages/:id', ({ params, user, archive, server }) => {
    const { conv, m } = findMessage(archive, params.id, user.id);
    if (m.senderId !== user.id) throw new ApiError(403, 'Only the sender can withdraw a message.');
    m.deleted = true;
    announce(server, archive, conv, user.id, () => ({ type: 'message-removed', conversationId: conv.id, messageId: m.id }));
    return { ok: true };
  });

  router.post('/messages/conversations/:id/read', ({ params, user, archive }) => {
    const conv = conversationOr404(archive, params.id, user.id);
    conv.lastRead[user.id] = conv.messages.length;
    return { ok: true };
  });

  router.delete('/messages/conversations/:id/members/:userId', ({ params, user, archive }) => {
    const conv = conversationOr404(archive, params.id, user.id);
    if (params.userId !== user.id) throw new ApiError(403, 'You can only remove yourself.');
    conv.left[user.id] = archive.now();
    return { ok: true };
  });

  router.get('/messages/unread', ({ user, archive }) => ({
    unread: archive.conversations
      .filter((c) => c.memberIds.includes(user.id) && !c.left[user.id])
      .reduce((n, c) => n + conversationView(archive, c, user.id).unreadCount, 0),
  }));

  router.get('/messages/mutes', ({ user, archive }) => ({
    muted: (archive.mutes[user.id] || []).map((id) => {
      const u = archive.userById(id);
      return { userId: u.id, displayName: u.displayName, username: u.username };
    }),
  }));

  router.put('/messages/mutes/:userId', ({ params, user, archive }) => {
    if (!archive.userById(params.userId)) throw new ApiError(404, 'There is nobody by that id.');
    const list = archive.mutes[user.id] || (archive.mutes[user.id] = []);
    if (!list.includes(params.userId)) list.push(params.userId);
    return { ok: true };
  });

  router.delete('/messages/mutes/:userId', ({ params, user, archive }) => {
    archive.mutes[user.id] = (archive.mutes[user.id] || []).filter((id) => id !== params.userId);
    return { ok: true };
  });
}
