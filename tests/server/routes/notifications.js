// The member's notifications.
import { ApiError } from '../lib/server.js';

function listOf(archive, userId) {
  return archive.notifications[userId] || (archive.notifications[userId] = []);
}

export function register(router) {
  router.get('/notifications', ({ query, user, archive }) => {
    const all = listOf(archive, user.id).slice().sort((a, b) => b.createdAt.localeCompare(a.createdAt));
    const limit = Math.max(1, Number(query.get('limit') || 20));
    return { unreadCount: all.filter((n) => !n.readAt).length, items: all.slice(0, limit) };
  });

  router.post('/notifications/read-all', ({ user, archive }) => {
    const at = archive.now();
    for (const n of listOf(archive, user.id)) if (!n.readAt) n.readAt = at;
    return { ok: true };
  });

  router.delete('/notifications/:id', ({ params, user, archive }) => {
    const list = listOf(archive, user.id);
    const i = list.findIndex((n) => n.id === params.id);
    if (i < 0) throw new ApiError(404, 'That notification is gone.');
    list.splice(i, 1);
    return { ok: true };
  });
}
