// The member's notifications.
import { ApiError } from '../lib/server.js';
import { persistPiece } from '../lib/state.js';

// Kept between runs of the demo archive: what a member marked read and what they
// dismissed, by id, so the bell does not count the same notifications again. The
// notifications themselves come from the demo data on every start.
persistPiece('notifications', {
  save: (archive) => Object.fromEntries(Object.entries(archive.notifications).map(([userId, list]) => [userId, {
    read: Object.fromEntries(list.filter((n) => n.readAt).map((n) => [n.id, n.readAt])),
    dismissed: (archive.dismissedNotifications || {})[userId] || [],
  }])),
  load: (archive, value) => {
    archive.dismissedNotifications = {};
    for (const [userId, { read = {}, dismissed = [] }] of Object.entries(value)) {
      const list = archive.notifications[userId];
      if (!list) continue;
      archive.dismissedNotifications[userId] = dismissed;
      archive.notifications[userId] = list.filter((n) => !dismissed.includes(n.id));
      for (const n of archive.notifications[userId]) if (read[n.id]) n.readAt = read[n.id];
    }
  },
});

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
    const dismissed = archive.dismissedNotifications || (archive.dismissedNotifications = {});
    (dismissed[user.id] || (dismissed[user.id] = [])).push(params.id);
    return { ok: true };
  });
}
