// The demo archive: a handful of members, a small catalogue and some social life, so
// that a newcomer can sign in ("demo" / "demo") and find something on every screen.
// Times are relative to when the archive is built.
import { packageFor } from '../lib/packages.js';
import { catalogueGames, catalogueLibrary } from './catalogue.js';
import { guestMember } from './guest.js';
import { messagesData } from './messages.js';
import { socialData } from './social.js';
import { postsData } from './posts.js';

const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;

export function demoData(now = Date.now()) {
  const ago = (ms) => new Date(now - ms).toISOString();

  const users = [
    { id: 'u-demo', username: 'demo', password: 'demo', role: 'user', displayName: 'Demo Player', accentColor: '#7c5cff', presence: 'online', bio: 'Trying out the archive.', pronouns: null, tagline: 'Here for the old classics', createdAt: ago(90 * DAY) },
    { id: 'u-warden', username: 'warden', password: 'warden', role: 'admin', displayName: 'The Warden', accentColor: '#e0a040', presence: 'online', bio: 'Runs this archive. Ask me for games.', pronouns: 'they/them', tagline: 'Keeper of the shelves', createdAt: ago(400 * DAY) },
    { id: 'u-ruth', username: 'ruth', password: 'ruth', role: 'user', displayName: 'Ruth Kessel', accentColor: '#40c090', presence: 'in-game', playing: 'g-lanterns', bio: 'Puzzle games and long walks.', pronouns: 'she/her', tagline: null, createdAt: ago(200 * DAY) },
    { id: 'u-ossian', username: 'ossian', password: 'ossian', role: 'user', displayName: 'Ossian', accentColor: '#d05070', presence: 'away', bio: null, pronouns: null, tagline: 'Speedruns, badly', createdAt: ago(150 * DAY) },
    { id: 'u-marek', username: 'marek', password: 'marek', role: 'user', displayName: 'Marek Vos', accentColor: '#40a0d0', presence: 'offline', bio: 'Strategy, mostly.', pronouns: 'he/him', tagline: null, createdAt: ago(60 * DAY), discordUsername: 'marek#0420' },
    { id: 'u-ilse', username: 'ilse', password: 'ilse', role: 'user', displayName: 'Ilse', accentColor: '#a0a0a0', presence: 'offline', bio: null, pronouns: null, tagline: null, createdAt: ago(20 * DAY) },
  ];

  const g = (id, title, extra) => ({
    id,
    title,
    sortTitle: title.toLowerCase().replace(/^the /, ''),
    kind: 'zip',
    fileCount: 120,
    rating: null,
    genres: [],
    platforms: ['Windows'],
    summary: null,
    storyline: null,
    developers: [],
    art: { cover: `/media/covers/${id}.svg`, banner: null, hero: `/media/heroes/${id}.svg`, logo: null, icon: `/media/icons/${id}.svg` },
    matchStatus: 'auto',
    isMissing: false,
    hasLaunchRule: true,
    hasSaveRule: false,
    availability: 'ready',
    availabilityNote: null,
    hostCount: 1,
    screenshots: [],
    videos: [],
    ...extra,
  });

  const games = [
    g('g-lanterns', 'Lanterns of Vell', { sizeBytes: 1873741824, releaseDate: '2019-10-03', rating: 91, genres: ['Puzzle', 'Adventure'], summary: 'Light the lanterns of a drowned city, one tide at a time.', developers: ['Tidewright'], addedAt: ago(2 * DAY), hasSaveRule: true, achievements: 12 }),
    g('g-kestrel', 'Kestrel Run', { sizeBytes: 734003200, releaseDate: '2016-04-21', rating: 84, genres: ['Racing', 'Arcade'], summary: 'Low-flying races through canyons at dusk.', developers: ['Open Sky'], addedAt: ago(30 * DAY), achievements: 20 }),
    g('g-salt', 'Salt and Iron', { sizeBytes: 4294967296, releaseDate: '2021-11-12', rating: 88, genres: ['Strategy'], summary: 'Build a trading house on a frozen coast.', developers: ['Northwind Works'], addedAt: ago(5 * DAY), hasSaveRule: true, achievements: 35 }),
    g('g-hollow', 'The Hollow Bell', { sizeBytes: 2147483648, releaseDate: '2018-02-14', rating: 79, genres: ['Horror', 'Adventure'], summary: 'A bell rings in a town with no church.', developers: ['Grey Lantern'], addedAt: ago(60 * DAY), achievements: 8 }),
    g('g-orchard', 'Orchard Keeper', { sizeBytes: 536870912, releaseDate: '2020-06-30', rating: 86, genres: ['Simulation', 'Casual'], summary: 'Tend trees across a hundred seasons.', developers: ['Small Field'], addedAt: ago(1 * DAY), hasSaveRule: true, achievements: 15 }),
    g('g-cinder', 'Cinderfall', { sizeBytes: 8589934592, releaseDate: '2022-09-09', rating: 93, genres: ['Action', 'RPG'], summary: 'A knight walks into the ash to find who lit the world.', developers: ['Emberline'], addedAt: ago(10 * DAY), hasSaveRule: true, achievements: 42 }),
    g('g-tinker', 'Tinker Tactics', { sizeBytes: 314572800, releaseDate: '2015-01-20', rating: 72, genres: ['Strategy', 'Puzzle'], summary: 'Clockwork armies on a kitchen table.', developers: ['Cog & Spring'], addedAt: ago(120 * DAY), achievements: 10 }),
    g('g-deepwater', 'Deepwater Station', { sizeBytes: 3221225472, releaseDate: '2023-03-17', rating: 81, genres: ['Survival', 'Simulation'], summary: 'Keep a research station alive at the bottom of the sea.', developers: ['Pressure Point'], addedAt: ago(3 * DAY), achievements: 25 }),
    g('g-paper', 'Paper Kingdoms', { sizeBytes: 209715200, releaseDate: '2017-08-08', rating: 77, genres: ['Strategy', 'Casual'], summary: 'Fold, cut and conquer.', developers: ['Origami House'], addedAt: ago(200 * DAY), achievements: 0, hasLaunchRule: false }),
    g('g-starfarer', 'Starfarer Legacy', { sizeBytes: 6442450944, releaseDate: null, rating: null, genres: ['RPG', 'Space'], summary: 'A long voyage, still being packed.', developers: ['Far Reach'], addedAt: ago(4 * DAY), availability: 'coming-soon', availabilityNote: 'Waiting for the last disc image.', hostCount: 0, achievements: 0 }),
    g('g-moss', 'Moss Gardens', { sizeBytes: 104857600, releaseDate: '2014-05-05', rating: 68, genres: ['Casual'], summary: 'Grow gardens of moss in jars.', developers: ['Quiet Room'], addedAt: ago(300 * DAY), hasSaveRule: true, achievements: 5 }),
    g('g-harbor', 'Harbor Lights', { sizeBytes: 1288490189, releaseDate: '2020-12-01', rating: 83, genres: ['Adventure', 'Puzzle'], summary: 'A lighthouse keeper and a radio that talks back.', developers: ['Tidewright'], addedAt: ago(8 * DAY), achievements: 14 }),
  ];

  // The rest of the shelves: generated from our own word lists, the same on every start.
  const catalogue = catalogueGames(150, ago, new Set(games.map((x) => x.title.toLowerCase())));
  games.push(...catalogue);

  // Games with a real package to download show its size and file count.
  for (const game of games) {
    const pkg = packageFor(game.id);
    if (pkg) Object.assign(game, { sizeBytes: pkg.file.sizeBytes, fileCount: pkg.fileCount });
  }

  // Per-member state: library, favourites, play time, last play, unlocked count.
  const plays = {
    'u-demo': {
      'g-lanterns': { inLibrary: true, isFavorite: true, playSeconds: 14 * 3600 + 1200, lastPlayedAt: ago(6 * HOUR), unlocked: 7 },
      'g-kestrel': { inLibrary: true, isFavorite: false, playSeconds: 3 * 3600, lastPlayedAt: ago(3 * DAY), unlocked: 4 },
      'g-orchard': { inLibrary: true, isFavorite: false, playSeconds: 0, lastPlayedAt: null, unlocked: 0 },
      'g-cinder': { inLibrary: true, isFavorite: true, playSeconds: 22 * 3600, lastPlayedAt: ago(1 * DAY), unlocked: 18 },
      'g-paper': { inLibrary: true, isFavorite: false, playSeconds: 1800, lastPlayedAt: ago(40 * DAY), unlocked: 0 },
      ...catalogueLibrary(catalogue, ago),
    },
    'u-ruth': {
      'g-lanterns': { inLibrary: true, isFavorite: true, playSeconds: 30 * 3600, lastPlayedAt: ago(10 * 60 * 1000), unlocked: 12 },
      'g-harbor': { inLibrary: true, isFavorite: false, playSeconds: 5 * 3600, lastPlayedAt: ago(5 * DAY), unlocked: 6 },
    },
    'u-ossian': { 'g-kestrel': { inLibrary: true, isFavorite: true, playSeconds: 80 * 3600, lastPlayedAt: ago(2 * HOUR), unlocked: 20 } },
    'u-marek': { 'g-salt': { inLibrary: true, isFavorite: true, playSeconds: 120 * 3600, lastPlayedAt: ago(2 * DAY), unlocked: 30 } },
  };

  const friendships = [
    { a: 'u-demo', b: 'u-ruth', status: 'accepted', at: ago(50 * DAY) },
    { a: 'u-demo', b: 'u-ossian', status: 'accepted', at: ago(40 * DAY) },
    { a: 'u-marek', b: 'u-demo', status: 'pending', at: ago(2 * DAY) },  // marek asked demo
    { a: 'u-demo', b: 'u-ilse', status: 'pending', at: ago(1 * DAY) },   // demo asked ilse
    { a: 'u-ruth', b: 'u-ossian', status: 'accepted', at: ago(100 * DAY) },
  ];

  const posts = [
    { id: 'p-1', authorId: 'u-warden', kind: 'announcement', createdAt: ago(1 * DAY), editedAt: null, visibility: 'public', title: 'Deepwater Station is in', body: 'The full release, patched. Saves sync to the cloud.', media: [], gameId: 'g-deepwater', reactions: { like: 4, fire: 2 }, myReactions: { 'u-ruth': 'like' }, comments: [{ id: 'c-1', authorId: 'u-ruth', body: 'Finally!', createdAt: ago(20 * HOUR) }] },
    { id: 'p-2', authorId: 'u-ruth', kind: 'post', createdAt: ago(5 * HOUR), editedAt: null, visibility: 'friends', title: null, body: 'Third lantern district done. The tide puzzle near the chapel took me an hour.', media: [{ id: 'm-1', kind: 'image', url: '/media/posts/p-2-1.svg', thumbnailUrl: '/media/posts/p-2-1.svg?size=thumb' }], gameId: 'g-lanterns', reactions: { love: 1 }, myReactions: { 'u-demo': 'love' }, comments: [] },
    { id: 'p-3', authorId: 'u-ossian', kind: 'post', createdAt: ago(2 * DAY), editedAt: ago(47 * HOUR), visibility: 'public', title: 'New personal best', body: 'Canyon 4 in 1:42.3. Still not clean.', media: [], gameId: 'g-kestrel', reactions: { fire: 3, laugh: 1 }, myReactions: {}, comments: [{ id: 'c-2', authorId: 'u-demo', body: 'Show the ghost run!', createdAt: ago(40 * HOUR) }] },
    { id: 'p-4', authorId: 'u-demo', kind: 'post', createdAt: ago(3 * DAY), editedAt: null, visibility: 'friends', title: null, body: 'Anyone up for Cinderfall co-op this weekend?', media: [], gameId: 'g-cinder', reactions: {}, myReactions: {}, comments: [] },
    { id: 'p-5', authorId: 'u-warden', kind: 'announcement', createdAt: ago(9 * DAY), editedAt: null, visibility: 'public', title: 'Maintenance on Sunday', body: 'The archive is down for an hour from 02:00 UTC.', media: [], gameId: null, reactions: { like: 6 }, myReactions: {}, comments: [] },
  ];

  const conversations = messagesData(now);

  const requests = [
    { id: 'r-1', title: 'Quiet Harbour Tales', status: 'pending', voters: ['u-demo', 'u-ruth', 'u-ossian'], gameId: null, note: 'The 2011 release with the map editor.', adminNote: null, requestedBy: 'u-ruth', createdAt: ago(12 * DAY) },
    { id: 'r-2', title: 'Starfarer Legacy', status: 'coming-soon', voters: ['u-marek', 'u-demo'], gameId: null, note: null, adminNote: 'Found a copy, packing it now.', requestedBy: 'u-marek', createdAt: ago(30 * DAY) },
    { id: 'r-3', title: 'Deepwater Station', status: 'added', voters: ['u-ruth'], gameId: 'g-deepwater', note: null, adminNote: null, requestedBy: 'u-ruth', createdAt: ago(45 * DAY) },
    { id: 'r-4', title: 'Glass Cathedral', status: 'pending', voters: ['u-ossian'], gameId: null, note: 'Any version.', adminNote: null, requestedBy: 'u-ossian', createdAt: ago(3 * DAY) },
    { id: 'r-5', title: 'Bootleg Racer 3', status: 'denied', voters: ['u-ilse'], gameId: null, note: null, adminNote: 'We only keep what we can verify.', requestedBy: 'u-ilse', createdAt: ago(20 * DAY) },
  ];

  const suggestions = [
    { title: 'Glass Cathedral', coverUrl: null, rating: 87, releaseYear: 2012, summary: 'A cathedral built from the memories of its visitors.' },
    { title: 'Ridge Runners', coverUrl: null, rating: 74, releaseYear: 2009, summary: 'Mountain bike racing on hand-drawn slopes.' },
    { title: 'Quiet Harbour Tales', coverUrl: null, rating: 81, releaseYear: 2011, summary: 'Stories from a fishing town, told by its cats.' },
    { title: 'Lanterns of Vell', coverUrl: null, rating: 91, releaseYear: 2019, summary: 'Light the lanterns of a drowned city.' },
    { title: 'Winter Post', coverUrl: null, rating: 69, releaseYear: 2018, summary: 'Deliver the mail before the pass closes.' },
  ];

  const notifications = {
    'u-demo': [
      { id: 'n-1', kind: 'friend-request', title: 'Marek Vos wants to be friends', body: null, icon: null, readAt: null, createdAt: ago(2 * DAY) },
      { id: 'n-2', kind: 'announcement', title: 'Deepwater Station is in', body: 'The full release, patched.', icon: '🌊', readAt: null, createdAt: ago(1 * DAY) },
      { id: 'n-3', kind: 'request', title: 'Your request is coming soon', body: 'Starfarer Legacy', icon: null, readAt: ago(20 * HOUR), createdAt: ago(29 * DAY) },
    ],
  };

  const owned = Object.keys(plays['u-demo']).filter((id) => id.startsWith('g-') && !['g-lanterns', 'g-kestrel', 'g-orchard', 'g-cinder', 'g-paper'].includes(id));
  const collections = {
    'u-demo': [
      { id: 'col-1', name: 'Co-op nights', color: 'emerald', gameIds: ['g-cinder', 'g-kestrel', ...owned.slice(0, 3)] },
      { id: 'col-2', name: 'Cosy', color: 'amber', gameIds: ['g-orchard', ...owned.slice(3, 7)] },
      { id: 'col-3', name: 'Finish this year', color: 'violet', gameIds: ['g-lanterns', ...owned.slice(7, 12)] },
    ],
  };

  const clientButtons = [
    { id: 'cb-1', label: 'House rules', url: 'https://example.org/rules', icon: 'book-open', description: 'How this archive works', placement: 'sidebar' },
    { id: 'cb-2', label: 'Report a broken game', url: 'https://example.org/broken', icon: 'wrench', description: null, placement: 'game-menu' },
  ];

  const social = socialData(now);
  users.push(...social.users, guestMember(now));
  friendships.push(...social.friendships);
  posts.push(...postsData(now));
  return { users, games, plays, friendships, posts, conversations, requests, suggestions, notifications, collections, clientButtons, mutes: {} };
}

export function emptyData() {
  return {
    users: [{ id: 'u-demo', username: 'demo', password: 'demo', role: 'user', displayName: 'Demo Player', accentColor: '#7c5cff', presence: 'online', bio: null, pronouns: null, tagline: null, createdAt: new Date().toISOString() }],
    games: [], plays: {}, friendships: [], posts: [], conversations: [], requests: [], suggestions: [],
    notifications: {}, collections: {}, clientButtons: [], mutes: {},
  };
}
