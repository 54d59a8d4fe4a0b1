// The home page: one answer with everything the first tab shows.
import { requestLists } from './requests.js';

export function register(router) {
  router.get('/home', ({ user, archive }) => {
    const summaries = archive.games.map((g) => archive.gameSummary(g, user.id));
    const byId = new Map(summaries.map((s) => [s.id, s]));
    const weekAgo = new Date(Date.now() - 7 * 24 * 3600 * 1000).toISOString();
    const friends = archive.friendsOf(user.id);
    const mine = Object.values(archive.plays[user.id] || {});

    const continuePlaying = summaries.filter((s) => s.lastPlayedAt).sort((a, b) => b.lastPlayedAt.localeCompare(a.lastPlayedAt)).slice(0, 8);
    const recentlyAdded = summaries.slice().sort((a, b) => b.addedAt.localeCompare(a.addedAt)).slice(0, 10);
    const popularHere = summaries
      .map((s) => ({ s, total: archive.totalPlaySeconds(s.id) }))
      .filter((x) => x.total > 0)
      .sort((a, b) => b.total - a.total)
      .map((x) => x.s)
      .slice(0, 10);
    const acclaimed = summaries.filter((s) => s.rating !== null).sort((a, b) => b.rating - a.rating).slice(0, 10);
    const surprise = summaries.filter((s) => s.availability === 'ready').sort(() => Math.random() - 0.5).slice(0, 6);

    const friendsPlaying = friends
      .map((id) => archive.userById(id))
      .filter((u) => u && u.presence === 'in-game' && u.playing && byId.has(u.playing))
      .map((u) => ({
        profile: { userId: u.id, displayName: u.displayName, playingSince: new Date(Date.now() - 40 * 60 * 1000).toISOString() },
        game: byId.get(u.playing),
      }));

    const friendActivity = [];
    for (const id of friends) {
      const actor = archive.person(id);
      for (const [gameId, p] of Object.entries(archive.plays[id] || {})) {
        if (!p.lastPlayedAt) continue;
        const game = archive.gameById(gameId);
        friendActivity.push({ id: `act-${id}-${gameId}`, actor, kind: 'played', createdAt: p.lastPlayedAt, game: { id: game.id, title: game.title }, seconds: Math.min(p.playSeconds, 5400) });
      }
      for (const post of archive.posts.filter((x) => x.authorId === id)) {
        friendActivity.push({ id: `act-${post.id}`, actor, kind: 'posted', createdAt: post.createdAt, post: { id: post.id, title: post.title } });
      }
    }
    friendActivity.sort((a, b) => b.createdAt.localeCompare(a.createdAt));

    const recentAchievements = [];
    for (const [gameId, p] of Object.entries(archive.plays[user.id] || {})) {
      const game = archive.gameById(gameId);
      for (let i = 0; i < Math.min(p.unlocked, 2); i += 1) {
        recentAchievements.push({ id: `${gameId}-a${i + 1}`, name: `${game.title} milestone ${i + 1}`, iconUrl: null, unlockedAt: p.lastPlayedAt || game.addedAt });
      }
    }
    recentAchievements.sort((a, b) => b.unlockedAt.localeCompare(a.unlockedAt));

    const featured = summaries
      .filter((s) => s.availability === 'ready' && s.rating >= 85)
      .slice(0, 4)
      .map((s, i) => ({
        id: `feat-${i + 1}`,
        game: { id: s.id, title: s.title, art: { cover: s.art.cover, logo: s.art.logo } },
        heroUrl: s.art.hero,
        headline: i === 0 ? 'New this week' : null,
        blurb: s.summary,
      }));

    return {
      you: {
        libraryCount: mine.filter((p) => p.inLibrary).length,
        playSeconds: mine.reduce((n, p) => n + p.playSeconds, 0),
        unlockedCount: mine.reduce((n, p) => n + p.unlocked, 0),
        friendCount: friends.length,
      },
      stats: {
        games: archive.games.length,
        archiveBytes: archive.games.reduce((n, g) => n + g.sizeBytes, 0),
        users: archive.users.length,
        totalPlayHours: Math.round(archive.games.reduce((n, g) => n + archive.totalPlaySeconds(g.id), 0) / 3600),
        newThisWeek: archive.games.filter((g) => g.addedAt >= weekAgo).length,
      },
      featured,
      continuePlaying,
      friendsPlaying,
      recentlyAdded,
      popularHere,
      acclaimed,
      surprise,
      requests: requestLists(archive, user.id),
      friendActivity: friendActivity.slice(0, 12),
      recentAchievements: recentAchievements.slice(0, 8),
    };
  });
}
