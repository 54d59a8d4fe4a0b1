// Posts for the Social feed: members of the demo archive sharing pictures, asking for
// co-op partners and reacting to each other. Pictures are drawn on request by
// routes/post-pictures.js from the post id and the picture's number.
const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const picture = (postId, n) => ({
  id: `m-${postId}-${n}`,
  kind: 'image',
  url: `/media/posts/${postId}-${n}.svg`,
  thumbnailUrl: `/media/posts/${postId}-${n}.svg?size=thumb`,
});

// [id, author, age, visibility, game, body, pictures, reactions by member, comments [author, age, body]]
const POSTS = [
  ['p-tamsin-1', 'u-tamsin', 40 * MINUTE, 'friends', 'g-cinder',
    'Finally beat the Ashen Warden on my own. Took the whole evening and most of my patience.', 2,
    { 'u-bram': 'fire', 'u-demo': 'like', 'u-ruth': 'fire' },
    [['u-bram', 30 * MINUTE, 'No way. Solo? I still need you for that fight.'], ['u-ruth', 20 * MINUTE, 'The second phase is the worst part.']]],
  ['p-ruth-2', 'u-ruth', 3 * HOUR, 'public', 'g-lanterns',
    'The flooded market at low tide. I stood here for ten minutes just listening to the bells.', 1,
    { 'u-ossian': 'love', 'u-tamsin': 'love', 'u-finch': 'wow' },
    [['u-ossian', 2 * HOUR, 'That light is unreal.']]],
  ['p-bram-1', 'u-bram', 9 * HOUR, 'friends', 'g-kestrel',
    'Kestrel Run night on Friday, 20:00. Bring a pad, keyboards get no mercy. Rules and brackets: https://example.org/kestrel-night', 0,
    { 'u-tamsin': 'like', 'u-ossian': 'laugh' },
    [['u-ossian', 8 * HOUR, 'I am in. My canyon 4 ghost is waiting for you.'], ['u-tamsin', 7 * HOUR, 'Count me in, keyboard and all.']]],
  ['p-ossian-2', 'u-ossian', 26 * HOUR, 'public', 'g-kestrel',
    'Three attempts at the canyon shortcut, three walls. Here is the best of them.', 3,
    { 'u-bram': 'laugh', 'u-demo': 'laugh', 'u-ruth': 'sad', 'u-kaito': 'laugh' },
    []],
  ['p-tamsin-2', 'u-tamsin', 2 * DAY, 'public', 'g-harbor',
    'Harbor Lights is the cosiest spooky game I know. The radio keeper deserves a whole series.', 1,
    { 'u-tove': 'love', 'u-ruth': 'like' },
    [['u-tove', 47 * HOUR, 'The radio voice gave me chills every time.']]],
  ['p-demo-2', 'u-demo', 4 * DAY, 'public', 'g-orchard',
    'My orchard after forty seasons. The pear trees finally made it through a winter.', 2,
    { 'u-ruth': 'love', 'u-tamsin': 'like', 'u-bram': 'like' },
    [['u-ruth', 4 * DAY - HOUR, 'The pears! Well done.']]],
  ['p-kaito-1', 'u-kaito', 5 * DAY, 'public', 'g-tinker',
    'Solved the kitchen-table campaign without losing a single spring. Ask me anything about clockwork.', 0,
    { 'u-hollis': 'wow' },
    []],
];

export function postsData(now = Date.now()) {
  const ago = (ms) => new Date(now - ms).toISOString();
  return POSTS.map(([id, authorId, age, visibility, gameId, body, pictures, reactedBy, comments]) => {
    const reactions = {};
    for (const name of Object.values(reactedBy)) reactions[name] = (reactions[name] || 0) + 1;
    return {
      id, authorId, kind: 'post', createdAt: ago(age), editedAt: null, visibility, title: null, body,
      media: Array.from({ length: pictures }, (_, i) => picture(id, i + 1)),
      gameId, reactions, myReactions: { ...reactedBy },
      comments: comments.map(([by, when, text], i) => ({ id: `c-${id}-${i + 1}`, authorId: by, body: text, createdAt: ago(when) })),
    };
  });
}
