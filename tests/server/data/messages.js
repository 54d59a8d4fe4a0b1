// The demo member's conversations: a long direct one with Ruth (over several days,
// one picture), a group planning a co-op night, and a short one with Bram. Times are
// relative to when the archive is built; `lastRead` counts the messages a member has seen.
const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// [sender, how long ago, body, extra]
const RUTH = [
  ['u-ruth', 3 * DAY + 5 * HOUR, 'Are you still stuck in the flooded quarter?'],
  ['u-demo', 3 * DAY + 5 * HOUR - 4 * MINUTE, 'Yes. The gate opens and shuts before I get there.'],
  ['u-demo', 3 * DAY + 5 * HOUR - 5 * MINUTE, 'Every single time.'],
  ['u-ruth', 3 * DAY + 4 * HOUR, 'Light the lantern on the bridge first. It slows the water down.'],
  ['u-demo', 3 * DAY + 4 * HOUR - 2 * MINUTE, 'Oh. That was it. Thank you!', { reactions: [['🎉', ['u-ruth']]] }],
  ['u-ruth', 2 * DAY + 9 * HOUR, 'Morning! Did you see the patch notes for Deepwater Station?'],
  ['u-demo', 2 * DAY + 8 * HOUR, 'Not yet, anything good?'],
  ['u-ruth', 2 * DAY + 8 * HOUR - 3 * MINUTE, 'Cloud saves finally work for it. Notes are at https://example.org/deepwater/patch-3'],
  ['u-ruth', 2 * DAY + 8 * HOUR - 4 * MINUTE, 'And the diving suit no longer clips through the hatch.'],
  ['u-demo', 2 * DAY + 8 * HOUR - 10 * MINUTE, 'Ha, that hatch was half the game.', { reactions: [['😂', ['u-ruth']]] }],
  ['u-ruth', 2 * DAY + 2 * HOUR, 'Look where I ended up tonight.', { attachments: [{ mediaId: 'm-demo-shot', kind: 'image', url: '/media/screenshots/g-lanterns-2.svg' }] }],
  ['u-demo', 2 * DAY + 2 * HOUR - 6 * MINUTE, 'That view! Which district is that?'],
  ['u-ruth', 2 * DAY + 2 * HOUR - 8 * MINUTE, 'The bell tower, right above the chapel.'],
  ['u-demo', 1 * DAY + 6 * HOUR, 'Did you get past the chapel tide yet?'],
  ['u-ruth', 1 * DAY + 5 * HOUR, 'Not yet. Any hint?', { replyTo: 14 }],
  ['u-demo', 1 * DAY + 5 * HOUR - 2 * MINUTE, 'Wait for the second bell, then run.', { reactions: [['👍', ['u-ruth']]] }],
  ['u-ruth', 1 * DAY + 4 * HOUR, 'It worked. Third lantern district done.'],
  ['u-ruth', 1 * DAY + 4 * HOUR - 1 * MINUTE, 'Next one is yours to find.'],
  ['u-demo', 5 * HOUR, 'Deal. I have the evening free.'],
  ['u-ruth', 2 * HOUR, 'Then try this one next, it is short:', { gameId: 'g-kestrel' }],
  ['u-ruth', 2 * HOUR - 1 * MINUTE, 'Two hours, tops.'],
];

const COOP = [
  ['u-ossian', 4 * DAY, 'Cinderfall Saturday?', { reactions: [['🎉', ['u-demo', 'u-ruth']]] }],
  ['u-ruth', 4 * DAY - 10 * MINUTE, 'In. Eight o\'clock?'],
  ['u-tamsin', 4 * DAY - 12 * MINUTE, 'Eight works. I will bring the healer.'],
  ['u-demo', 4 * DAY - 20 * MINUTE, 'Count me in too.'],
  ['u-ossian', 3 * DAY, 'Who has the save from last time?'],
  ['u-demo', 3 * DAY - 5 * MINUTE, 'Me, it is in the cloud now.', { reactions: [['❤️', ['u-ossian', 'u-tamsin']]] }],
  ['u-tamsin', 2 * DAY, 'Reminder: patch the game before Saturday.'],
  ['u-ossian', 20 * HOUR, 'Can we start at half past instead?'],
  ['u-ruth', 19 * HOUR, 'Fine by me.'],
  ['u-tamsin', 18 * HOUR, 'Same.'],
  ['u-ossian', 3 * HOUR, 'See you all tomorrow then.', { reactions: [['👍', ['u-tamsin']]] }],
];

const BRAM = [
  ['u-bram', 6 * DAY, 'Hey! Thanks for the friend request.'],
  ['u-demo', 6 * DAY - 30 * MINUTE, 'Sure! Saw your post about the retro shooters.'],
  ['u-bram', 6 * DAY - 35 * MINUTE, 'Salt Marsh is the best of them, fight me.'],
  ['u-demo', 5 * DAY, 'I will give it a go this week.'],
  ['u-bram', 30 * MINUTE, 'So? Verdict?'],
];

function thread(conversation, now, rows) {
  const ids = rows.map((_, i) => `msg-${conversation}-${i + 1}`);
  return rows.map(([senderId, ago, body, extra = {}], i) => ({
    id: ids[i],
    senderId,
    createdAt: new Date(now - ago).toISOString(),
    body,
    deleted: false,
    replyToId: extra.replyTo ? ids[extra.replyTo - 1] : null,
    gameId: extra.gameId ?? null,
    attachments: extra.attachments ?? [],
    reactions: (extra.reactions ?? []).map(([emoji, users]) => ({ emoji, users })),
  }));
}

export function messagesData(now = Date.now()) {
  return [
    { id: 'cv-1', kind: 'direct', title: null, memberIds: ['u-demo', 'u-ruth'], left: {},
      lastRead: { 'u-demo': RUTH.length - 2, 'u-ruth': RUTH.length }, messages: thread(1, now, RUTH) },
    { id: 'cv-2', kind: 'group', title: 'Weekend co-op', memberIds: ['u-demo', 'u-ruth', 'u-ossian', 'u-tamsin'], left: {},
      lastRead: { 'u-demo': COOP.length - 1, 'u-ruth': COOP.length, 'u-ossian': COOP.length, 'u-tamsin': COOP.length },
      messages: thread(2, now, COOP) },
    { id: 'cv-3', kind: 'direct', title: null, memberIds: ['u-demo', 'u-bram'], left: {},
      lastRead: { 'u-demo': BRAM.length - 1, 'u-bram': BRAM.length }, messages: thread(3, now, BRAM) },
  ];
}

// What a friend writes a few seconds after the demo member signs in (the run command's
// realtime demo) and what the control endpoint sends when a test names no text.
export const DEMO_INCOMING = { conversationId: 'cv-1', senderId: 'u-ruth', body: 'Are you online? The bell tower has a secret door.' };
