// A control call for the game-list benchmark and tests: gives a member a library of an
// exact size, adding generated games to the catalogue when it has too few.
//   POST /__control/library {username, size} -> {total, catalogue}
import { catalogueGames } from '../data/catalogue.js';

export function register(router) {
  (router.controls || (router.controls = new Map())).set('POST /__control/library', ({ server, input }) => {
    const archive = server.archive;
    const user = archive.userByName(input && input.username);
    const size = Number(input && input.size);
    if (!user || !Number.isInteger(size) || size < 0) throw new Error('give a member and a whole size');
    const ready = () => archive.games.filter((g) => g.availability === 'ready');
    const short = size - ready().length;
    if (short > 0) {
      const taken = new Set(archive.games.map((g) => g.title.toLowerCase()));
      const ago = (ms) => new Date(Date.now() - ms).toISOString();
      const extra = catalogueGames(short + 10, ago, taken, archive.games.length).filter((g) => g.availability === 'ready');
      archive.games.push(...extra.filter((g) => !archive.gameById(g.id)));
    }
    ready().forEach((game, i) => archive.setPlay(user.id, game.id, { inLibrary: i < size }));
    return { total: size, catalogue: archive.games.length };
  });
}
