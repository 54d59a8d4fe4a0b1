// Play sessions: a launch opens one, the client beats it about once a minute while the
// game runs and ends it with the play time, which counts as play when there is some. The
// archive keeps every session, so tests can read back what the client reported
// (GET /play/sessions, the member's own).
import { ApiError } from '../lib/server.js';

function sessionsOf(archive) {
  return archive.playSessions || (archive.playSessions = []);
}

function seconds(body) {
  const s = body?.seconds;
  if (!Number.isInteger(s) || s < 0) throw new ApiError(400, 'The play time must be a whole number of seconds.', 'invalid');
  return s;
}

function openSession(archive, user, id) {
  const session = sessionsOf(archive).find((s) => s.id === id && s.userId === user.id);
  if (!session) throw new ApiError(404, 'That play session is not known here.', 'not_found');
  if (session.endedAt) throw new ApiError(409, 'That play session has already ended.', 'ended');
  return session;
}

export function register(router) {
  router.post('/play/sessions', ({ body, user, archive }) => {
    const gameId = body?.gameId;
    if (typeof gameId !== 'string' || !gameId) throw new ApiError(400, 'Name the game you are playing.', 'invalid');
    if (!archive.games.some((g) => g.id === gameId)) throw new ApiError(404, 'That game is not in the archive.', 'not_found');
    const shareActivity = body.shareActivity !== false;
    const session = {
      id: archive.id('ps'),
      userId: user.id,
      gameId,
      shareActivity,
      startedAt: archive.now(),
      heartbeats: [],
      endedAt: null,
      seconds: null,
    };
    sessionsOf(archive).push(session);
    if (shareActivity) Object.assign(user, { presence: 'in-game', playing: gameId });
    return { id: session.id, startedAt: session.startedAt };
  });

  router.post('/play/sessions/:id/heartbeat', ({ params, body, user, archive }) => {
    const session = openSession(archive, user, params.id);
    session.heartbeats.push({ at: archive.now(), seconds: seconds(body) });
    return { ok: true };
  });

  router.post('/play/sessions/:id/end', ({ params, body, user, archive }) => {
    const session = openSession(archive, user, params.id);
    session.seconds = seconds(body);
    session.endedAt = archive.now();
    // A session with no play time (a game that ended as it started) was no play.
    if (session.seconds > 0) {
      const play = archive.playOf(user.id, session.gameId);
      archive.setPlay(user.id, session.gameId, { playSeconds: play.playSeconds + session.seconds, lastPlayedAt: session.endedAt });
    }
    if (user.playing === session.gameId) Object.assign(user, { presence: 'online', playing: null });
    return { ok: true };
  });

  router.get('/play/sessions', ({ user, archive }) => sessionsOf(archive).filter((s) => s.userId === user.id));
}
