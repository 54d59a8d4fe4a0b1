// What the game's detail drawer shows beyond the catalogue: storylines, screenshots
// (drawn by routes/screenshots.js), trailers by video id, and the copies of a game
// on the archive's shelves and on the members' machines (the peer hosts of
// lib/peers.js hold the three games with real packages; the cellar drive is away).
import { packageFor } from '../lib/packages.js';

const server = { id: 'server', label: 'Archive server', direct: false };
const attic = { id: 'node-a', label: 'Attic shelf', direct: true };
const harbour = { id: 'node-b', label: 'Harbour box', direct: true };

// Our own placeholder trailer ids: well-formed, so the drawer shows them.
const details = {
  'g-moss': {
    storyline: 'A retired botanist leaves you a shelf of empty jars and a notebook of damp instructions. Each jar is a small world: water it, give it light, wait, and see what creeps up the glass.',
    screenshots: 4,
    videos: ['qmMossTr1aA', 'qmMossTr2bB'],
  },
  'g-kestrel': {
    storyline: 'Canyon racing at the hour when the shadows are longest. Fly low, keep your wings level and listen for the wind turning.',
    screenshots: 3,
    videos: ['qmKestrelR1'],
  },
  'g-paper': {
    storyline: 'Kingdoms folded from old maps fight over the kitchen table. Cut a river, fold a mountain, and hope the cat stays asleep.',
    screenshots: 3,
    videos: [],
  },
  'g-lanterns': { screenshots: 2, videos: ['qmLantern01'] },
  'g-cinder': { screenshots: 3, videos: ['qmCinder001', 'qmCinder002'] },
  'g-harbor': { screenshots: 2, videos: [] },
};

function copiesOf(game) {
  if (game.availability !== 'ready') return [];
  const main = { gameId: game.id, libraryName: 'Main shelf', relPath: `${game.title}.zip`, sizeBytes: game.sizeBytes, hosts: [server] };
  if (!packageFor(game.id)) return [main];
  return [
    main,
    { gameId: game.id, libraryName: 'Attic shelf', relPath: `games/${game.title}.zip`, sizeBytes: game.sizeBytes, hosts: [attic] },
    { gameId: game.id, libraryName: 'Harbour box', relPath: `D:/Archive/${game.title}.zip`, sizeBytes: game.sizeBytes, hosts: [harbour] },
    { gameId: game.id, libraryName: 'Cellar drive', relPath: `backup/${game.title}.zip`, sizeBytes: game.sizeBytes, hosts: [] },
  ];
}

/** The members of GET /games/:id that the catalogue entry does not carry itself. */
export function detailOf(game) {
  const extra = details[game.id] || {};
  const shots = (game.screenshots && game.screenshots.length)
    ? game.screenshots
    : Array.from({ length: extra.screenshots || 0 }, (_, i) => `/media/screenshots/${game.id}-${i + 1}.svg`);
  return {
    storyline: game.storyline || extra.storyline || null,
    screenshots: shots,
    videos: (game.videos && game.videos.length) ? game.videos : (extra.videos || []),
    copies: copiesOf(game),
  };
}
