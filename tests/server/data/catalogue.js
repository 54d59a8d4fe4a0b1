// The bulk of the demo catalogue: about 150 games made from our own word lists with a
// seeded generator, so every start builds the same archive. The dozen hand-written
// games of demo.js come first; these fill the shelves around them, and the demo
// member owns about forty of the whole and has three groups.

const ADJECTIVES = [
  'Amber', 'Ashen', 'Brass', 'Cobalt', 'Copper', 'Crimson', 'Drifting', 'Emerald', 'Fading', 'Gilded',
  'Hidden', 'Hollow', 'Iron', 'Ivory', 'Lost', 'Lunar', 'Marble', 'Midnight', 'Misty', 'Northern',
  'Quiet', 'Restless', 'Rusted', 'Scarlet', 'Silent', 'Silver', 'Sunken', 'Tidal', 'Velvet', 'Wild',
];
const NOUNS = [
  'Anvil', 'Archive', 'Beacon', 'Bridge', 'Canal', 'Caravan', 'Citadel', 'Compass', 'Crown', 'Delta',
  'Engine', 'Ferry', 'Forge', 'Garden', 'Glacier', 'Harvest', 'Hearth', 'Horizon', 'Kiln', 'Labyrinth',
  'Lighthouse', 'Meadow', 'Mill', 'Observatory', 'Orchard', 'Outpost', 'Pilgrim', 'Quarry', 'Reef', 'Relay',
  'Satellite', 'Signal', 'Spire', 'Steppe', 'Summit', 'Tavern', 'Thicket', 'Tower', 'Valley', 'Voyage',
];
const PLACES = ['Aldmere', 'Brackwater', 'Calder', 'Dunmoor', 'Eskdale', 'Fenwick', 'Greyhaven', 'Hollin', 'Kettering', 'Lowen', 'Marrow Bay', 'Norrin', 'Oakhurst', 'Pellow', 'Ravensholm', 'Saltcombe', 'Thorn', 'Umber', 'Westfold', 'Yarrow'];
const SUFFIXES = ['Tactics', 'Chronicles', 'Run', 'Story', 'Rising', 'Frontier', 'Keeper', 'Drift', 'Legends', 'Odyssey', 'Protocol', 'Depths'];

const GENRES = ['Action', 'Adventure', 'Arcade', 'Casual', 'Horror', 'Platformer', 'Puzzle', 'Racing', 'RPG', 'Simulation', 'Space', 'Sports', 'Strategy', 'Survival'];
const STUDIOS = ['Lamplight Co.', 'Tin Owl', 'Northwind Works', 'Saltmarsh Games', 'Eleventh Hour', 'Paper Crane', 'Kilnworks', 'Blue Heron', 'Slow Tide', 'Mossback', 'Harrow & Vale', 'Quiet Room'];

const OPENINGS = [
  'Keep a {noun} running through a long winter', 'Map the {noun} before the roads close', 'Rebuild a ruined {noun} stone by stone',
  'Guide a caravan across the {place} flats', 'Solve the riddle of the {noun} at {place}', 'Race the tide along the {place} coast',
  'Defend the {noun} from whatever comes over the hill', 'Trade, barter and scheme your way across {place}', 'Explore a {noun} that rearranges itself every night',
  'Tend a small {noun} while the seasons turn', 'Fly low over the {place} canyons', 'Uncover what happened to the lost {noun}',
];
const CLOSINGS = [
  'with friends or alone.', 'one careful decision at a time.', 'before the lamps go out.', 'and keep your crew alive.',
  'in a hand-drawn world.', 'to a soundtrack of rain and brass.', 'with nothing but a compass.', 'while the town sleeps.',
];
const WAITING = ['Waiting for the last disc image.', 'The archive copy is being checked.', 'Packing the patched release.', null];

// mulberry32: tiny, seeded, good enough for demo data.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function titles(random, count, taken) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const forms = [
    () => `${pick(ADJECTIVES)} ${pick(NOUNS)}`,
    () => `The ${pick(NOUNS)} of ${pick(PLACES)}`,
    () => `${pick(NOUNS)} ${pick(SUFFIXES)}`,
    () => `${pick(PLACES)} ${pick(SUFFIXES)}`,
    () => `${pick(ADJECTIVES)} ${pick(NOUNS)} ${2 + Math.floor(random() * 3)}`,
  ];
  const out = [];
  while (out.length < count) {
    const title = pick(forms)();
    if (taken.has(title.toLowerCase())) continue;
    taken.add(title.toLowerCase());
    out.push(title);
  }
  return out;
}

const slug = (title) => title.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

/**
 * `count` catalogue games (see demo.js for the record's shape); `ago(ms)` turns an age
 * into a time. Titles never repeat one in `taken` (lower-cased), which gains them.
 */
export function catalogueGames(count, ago, taken = new Set(), seed = 20240917) {
  const random = generator(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const DAY = 24 * 3600 * 1000;
  return titles(random, count, taken).map((title, i) => {
    const id = `g-${slug(title)}`;
    const genres = [pick(GENRES)];
    if (random() < 0.6) genres.push(pick(GENRES.filter((g) => g !== genres[0])));
    const comingSoon = i % 31 === 7;
    const missing = !comingSoon && i % 53 === 20;
    const year = 1994 + Math.floor(random() * 31);
    const month = String(1 + Math.floor(random() * 12)).padStart(2, '0');
    const day = String(1 + Math.floor(random() * 28)).padStart(2, '0');
    // Log-uniform between 40 MiB and 48 GiB: a few giants, many small games.
    const sizeBytes = Math.round(40 * 2 ** 20 * 2 ** (random() * 10.2));
    const summary = `${pick(OPENINGS).replace('{noun}', pick(NOUNS).toLowerCase()).replace('{place}', pick(PLACES))} ${pick(CLOSINGS)}`;
    return {
      id,
      title,
      sortTitle: title.toLowerCase().replace(/^the /, ''),
      kind: 'zip',
      sizeBytes,
      fileCount: 20 + Math.floor(random() * 4000),
      releaseDate: comingSoon || random() < 0.05 ? null : `${year}-${month}-${day}`,
      rating: random() < 0.15 ? null : 55 + Math.floor(random() * 42),
      genres,
      platforms: ['Windows'],
      summary: random() < 0.1 ? null : summary,
      storyline: null,
      developers: [pick(STUDIOS)],
      art: { cover: `/media/covers/${id}.svg`, banner: null, hero: `/media/heroes/${id}.svg`, logo: null, icon: `/media/icons/${id}.svg` },
      matchStatus: random() < 0.9 ? 'auto' : 'manual',
      isMissing: missing,
      hasLaunchRule: random() < 0.7,
      hasSaveRule: random() < 0.45,
      availability: comingSoon ? 'coming-soon' : 'ready',
      availabilityNote: comingSoon ? pick(WAITING) : null,
      hostCount: comingSoon ? 0 : 1 + Math.floor(random() * 3),
      screenshots: [],
      videos: [],
      addedAt: ago(Math.floor(random() * 420 * DAY) + 3600 * 1000),
      achievements: random() < 0.3 ? 0 : 5 + Math.floor(random() * 46),
    };
  });
}

/**
 * The demo member's share of the catalogue: every fourth game in the library (about
 * forty with the hand-written ones), some favourites, play time on about half.
 */
export function catalogueLibrary(games, ago) {
  const HOUR = 3600 * 1000;
  const plays = {};
  games.forEach((game, i) => {
    if (i % 4 !== 1 || game.availability !== 'ready') return;
    const played = i % 3 !== 0;
    const hours = ((i * 37) % 90) + (i % 7) / 10;
    plays[game.id] = {
      inLibrary: true,
      isFavorite: i % 5 === 1,
      playSeconds: played ? Math.round(hours * 3600) : 0,
      lastPlayedAt: played ? ago(((i * 53) % 600) * HOUR + HOUR) : null,
      unlocked: played ? Math.min(game.achievements, (i * 7) % 23) : 0,
    };
  });
  return plays;
}
