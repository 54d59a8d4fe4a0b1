// Game requests: the queue, the digest, suggestions to request and votes.
import { ApiError } from '../lib/server.js';

export function requestView(r, userId) {
  return {
    id: r.id,
    title: r.title,
    status: r.status,
    votes: r.voters.length,
    hasVoted: r.voters.includes(userId),
    gameId: r.gameId,
    note: r.note,
    adminNote: r.adminNote,
    createdAt: r.createdAt,
  };
}

export function requestLists(archive, userId) {
  const view = (r) => requestView(r, userId);
  const byVotes = (a, b) => b.voters.length - a.voters.length || b.createdAt.localeCompare(a.createdAt);
  const newest = (a, b) => b.createdAt.localeCompare(a.createdAt);
  const of = (status) => archive.requests.filter((r) => r.status === status);
  return {
    comingSoon: of('coming-soon').sort(byVotes).map(view),
    mostRequested: of('pending').sort(byVotes).slice(0, 5).map(view),
    recentlyAdded: of('added').sort(newest).slice(0, 5).map(view),
  };
}

function suggestionView(archive, s, userId) {
  const request = archive.requests.find((r) => r.title.toLowerCase() === s.title.toLowerCase()) || null;
  const game = archive.games.find((g) => g.title.toLowerCase() === s.title.toLowerCase()) || null;
  return {
    title: s.title,
    coverUrl: s.coverUrl,
    rating: s.rating,
    releaseYear: s.releaseYear,
    summary: s.summary,
    requestId: request ? request.id : null,
    hasVoted: request ? request.voters.includes(userId) : false,
    status: request ? request.status : null,
    gameId: game ? game.id : null,
    inCatalog: !!game,
  };
}

function requestOr404(archive, id) {
  const r = archive.requests.find((x) => x.id === id);
  if (!r) throw new ApiError(404, 'That request does not exist.');
  return r;
}

export function register(router) {
  router.get('/requests/digest', ({ user, archive }) => {
    const counts = { pending: 0, 'coming-soon': 0, added: 0 };
    for (const r of archive.requests) if (r.status in counts) counts[r.status] += 1;
    const yours = archive.requests.filter((r) => r.requestedBy === user.id).map((r) => requestView(r, user.id));
    return { counts, ...requestLists(archive, user.id), yours };
  });

  router.get('/requests', ({ query, user, archive }) => {
    let list = archive.requests.slice();
    const status = query.get('status');
    if (status) list = list.filter((r) => r.status === status);
    if (query.get('sort') === 'votes') list.sort((a, b) => b.voters.length - a.voters.length);
    else list.sort((a, b) => b.createdAt.localeCompare(a.createdAt));
    const limit = Math.max(1, Number(query.get('limit') || 50));
    return list.slice(0, limit).map((r) => requestView(r, user.id));
  });

  router.get('/requests/discover', ({ user, archive }) => ({
    shelves: [
      { id: 'acclaimed', label: 'Well loved, not here yet', hint: 'Rated highly elsewhere', items: archive.suggestions.filter((s) => (s.rating || 0) >= 80).map((s) => suggestionView(archive, s, user.id)) },
      { id: 'forgotten', label: 'Half forgotten', hint: 'Older games members mention', items: archive.suggestions.filter((s) => (s.releaseYear || 9999) < 2015).map((s) => suggestionView(archive, s, user.id)) },
    ],
  }));

  router.get('/requests/search', ({ query, user, archive }) => {
    const q = (query.get('q') || '').trim().toLowerCase();
    if (q.length < 2) return { results: [] };
    return { results: archive.suggestions.filter((s) => s.title.toLowerCase().includes(q)).map((s) => suggestionView(archive, s, user.id)) };
  });

  router.post('/requests', ({ body, user, archive }) => {
    const title = body && typeof body.title === 'string' ? body.title.trim() : '';
    if (title.length < 2 || title.length > 120) throw new ApiError(400, 'Name the game');
    const note = body && typeof body.note === 'string' ? body.note : null;
    if (note && note.length > 500) throw new ApiError(400, 'Keep the note under 500 characters');
    const existing = archive.requests.find((r) => r.title.toLowerCase() === title.toLowerCase());
    if (existing) {
      if (!existing.voters.includes(user.id)) existing.voters.push(user.id);
      return { created: false, title: existing.title };
    }
    archive.requests.push({ id: archive.id('r'), title, status: 'pending', voters: [user.id], gameId: null, note, adminNote: null, requestedBy: user.id, createdAt: archive.now() });
    return { created: true, title };
  });

  router.post('/requests/:id/vote', ({ params, user, archive }) => {
    const r = requestOr404(archive, params.id);
    if (!r.voters.includes(user.id)) r.voters.push(user.id);
    return requestView(r, user.id);
  });

  router.delete('/requests/:id/vote', ({ params, user, archive }) => {
    const r = requestOr404(archive, params.id);
    r.voters = r.voters.filter((v) => v !== user.id);
    return requestView(r, user.id);
  });
}
