// More members for the social screens: enough for the directory to page, some of them
// playing, a few more friends of the demo member and requests waiting both ways.
const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;

const ACCENTS = ['#e07050', '#50b0a0', '#9070e0', '#d0a030', '#4090e0', '#c05090', '#70b050', '#a08070'];
const PRESENCE = ['online', 'offline', 'offline', 'away', 'in-game', 'offline'];
const PLAYING = ['g-cinder', 'g-harbor', 'g-kestrel', 'g-tinker', 'g-deepwater'];

// [username, display name, pronouns, tagline]
const NAMED = [
  ['tamsin', 'Tamsin Grey', 'she/her', 'Co-op or nothing'],
  ['bram', 'Bram Oakes', null, 'Retro shooters, loud'],
  ['yusra', 'Yusra Hadid', 'she/her', null],
  ['finch', 'Finch', 'they/them', 'Collects every jar'],
  ['corvin', 'Corvin Lake', 'he/him', null],
  ['nell', 'Nell Ashdown', null, 'Night owl'],
  ['piet', 'Piet de Wal', 'he/him', 'Mostly racing games'],
  ['saoirse', 'Saoirse Quinn', 'she/her', null],
  ['oddvar', 'Oddvar', null, 'Slow and steady'],
  ['liesel', 'Liesel Brandt', null, null],
  ['kaito', 'Kaito Mori', 'he/him', 'Puzzles before breakfast'],
  ['wren', 'Wren Adebayo', 'they/them', null],
  ['hollis', 'Hollis Park', null, 'Strategy at a glacial pace'],
  ['marta', 'Marta Sokol', 'she/her', null],
  ['ezra', 'Ezra Vance', null, 'Speedrun hopeful'],
  ['greta', 'Greta Lind', null, null],
  ['dov', 'Dov Amsel', 'he/him', null],
  ['ines', 'Inês Ferreira', 'she/her', 'Here for the soundtracks'],
  ['rook', 'Rook', null, 'Never the first to post'],
  ['sunniva', 'Sunniva Berg', null, null],
  ['abel', 'Abel Moreau', 'he/him', null],
  ['tove', 'Tove Nyström', 'she/her', 'Cosy games only'],
  ['lorcan', 'Lorcan Reid', null, null],
  ['mina', 'Mina Petrov', null, 'Achievement hunter'],
  ['quill', 'Quill', 'they/them', null],
  ['halvard', 'Halvard Strand', 'he/him', null],
  ['opal', 'Opal Reyes', null, 'Backlog is a lifestyle'],
  ['jory', 'Jory Penhale', null, null],
];

export function socialData(now = Date.now()) {
  const ago = (ms) => new Date(now - ms).toISOString();
  const users = NAMED.map(([username, displayName, pronouns, tagline], i) => {
    const presence = PRESENCE[i % PRESENCE.length];
    return {
      id: `u-${username}`, username, password: username, role: 'user', displayName,
      accentColor: ACCENTS[i % ACCENTS.length], presence,
      playing: presence === 'in-game' ? PLAYING[i % PLAYING.length] : undefined,
      bio: null, pronouns, tagline, createdAt: ago((10 + i * 7) * DAY),
      discordUsername: i % 9 === 2 ? `${username}#${1000 + i}` : undefined,
    };
  });
  // Tamsin plays Cinderfall and Bram is online, so the rail shows both kinds; Yusra and
  // Finch wait for an answer; the demo member waits on Corvin.
  users[0].presence = 'in-game';
  users[0].playing = 'g-cinder';
  users[1].presence = 'online';
  const friendships = [
    { a: 'u-demo', b: 'u-tamsin', status: 'accepted', at: ago(30 * DAY) },
    { a: 'u-bram', b: 'u-demo', status: 'accepted', at: ago(12 * DAY) },
    { a: 'u-yusra', b: 'u-demo', status: 'pending', at: ago(5 * HOUR) },
    { a: 'u-finch', b: 'u-demo', status: 'pending', at: ago(3 * DAY) },
    { a: 'u-demo', b: 'u-corvin', status: 'pending', at: ago(6 * DAY) },
    { a: 'u-tamsin', b: 'u-bram', status: 'accepted', at: ago(70 * DAY) },
  ];
  return { users, friendships };
}
