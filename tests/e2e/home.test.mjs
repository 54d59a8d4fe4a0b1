// Home, Requests and News in the real window against the demo archive: every panel of
// the home screen filled (screenshots at 1200x800 and 900x600), a vote that moves a
// request's tally, a game asked for by name after the search found nothing, and an
// announcement written by the administrator that another member reacts to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { checkScreen, launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

let server;
let client;
const outputs = [];
before(async () => {
  server = await startFakeServer();
});
after(async () => {
  await client?.close();
  await server?.stop();
});

async function signInAs(username) {
  await client?.close();
  client = await launchClient({ env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
  outputs.push(client.output);
  await signInThroughTheCard(client.wd, username, username);
  return client.wd;
}

// Marks the first element inside `within` that matches the selector and whose label or
// text is `text` (or matches it, for a RegExp), and answers it as a WebDriver element.
async function byText(wd, selector, text, { within = 'body' } = {}) {
  const pattern = text instanceof RegExp ? text.source : null;
  return wd.waitFor(async () => {
    const found = await wd.execute(
      `const root = document.querySelector(arguments[2]);
       const wanted = (label) => arguments[3] ? new RegExp(arguments[3]).test(label) : label === arguments[1];
       const el = root && [...root.querySelectorAll(arguments[0])].find((e) =>
         !e.disabled && (wanted(e.getAttribute('aria-label') ?? '') || wanted(e.textContent.trim())));
       if (!el) return false;
       document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
       el.setAttribute('data-e2e', '1');
       return true;`,
      [selector, pattern ? null : text, within, pattern],
    );
    return found ? wd.find('[data-e2e="1"]') : null;
  }, { what: `${selector} "${text}" in ${within}` });
}

const texts = (wd, selector) => wd.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', [selector]);
const textOf = (wd, selector) => wd.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [selector]);

async function openTab(wd, label) {
  await wd.click(await byText(wd, 'nav[aria-label=Quellmoor] .nav-item', label));
  await wd.waitFor(() => wd.execute('return !!document.querySelector(arguments[0])', [`section.tab-content[aria-label="${label}"]`]),
    { what: `the ${label} tab` });
}

// The element once the page has drawn it.
const soon = (wd, css) => wd.waitFor(() => wd.find(css), { what: css });

const logged = async (method, apiPath) => (await server.requests()).filter((r) => r.method === method && r.path === apiPath);

test('the home screen shows every panel filled', async () => {
  const wd = await signInAs('demo');
  await wd.waitFor(async () => (await texts(wd, '.home-shelf h2')).length >= 5, { what: 'the home shelves' });
  assert.match(await textOf(wd, '.home-greeting h1'), /^(Still up|Good morning|Good afternoon|Good evening), demo\.$/);
  assert.deepEqual(await texts(wd, '.home-shelf h2'), ['Jump back in', 'Recently added', 'Played the most here', 'Best reviewed', 'Worth a look']);
  // Each shelf holds the library's game cards.
  const cardsPerShelf = await wd.execute('return [...document.querySelectorAll(".home-shelf")].map((s) => s.querySelectorAll(".shelf .game-card").length)');
  assert.ok(cardsPerShelf.every((n) => n > 0), `cards per shelf: ${cardsPerShelf}`);
  assert.ok(await wd.execute('return !!document.querySelector("section[aria-label=Featured] button[aria-label^=\'Open \']")'), 'the carousel');
  // Each featured picture comes in with its own entrance.
  assert.deepEqual(await wd.execute('const s = getComputedStyle(document.querySelector(".featured-art")); return [s.animationName, s.animationDuration];'),
    ['featured-in', '0.26s']);
  // The arrows sit at the carousel's two sides, halfway down, apart from each other.
  const at = await wd.execute(
    `const box = (css) => { const r = document.querySelector(css).getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
     return { carousel: box('section[aria-label=Featured]'), prev: box('.featured-prev'), next: box('.featured-next') };`);
  const { carousel, prev, next } = at;
  const middle = (b) => (b.top + b.bottom) / 2;
  assert.ok(prev.right < next.left, `Previous ends before Next begins: ${JSON.stringify(at)}`);
  assert.ok(prev.left >= carousel.left && prev.left - carousel.left <= 24, `Previous at the left side: ${JSON.stringify(at)}`);
  assert.ok(next.right <= carousel.right && carousel.right - next.right <= 24, `Next at the right side: ${JSON.stringify(at)}`);
  for (const arrow of [prev, next]) assert.ok(Math.abs(middle(arrow) - middle(carousel)) <= 1, `halfway down: ${JSON.stringify(at)}`);
  assert.ok((await texts(wd, '.home-friend-playing')).length > 0, 'friends playing');
  const panels = await texts(wd, '.home-panel h2');
  for (const title of ['Coming soon', 'Most requested', 'Recently granted', 'Friend activity', 'Recent unlocks']) {
    assert.ok(panels.includes(title), `${title} among ${panels}`);
  }
  const emptyPanels = await wd.execute(
    'return [...document.querySelectorAll(".home-panel")].filter((p) => !p.querySelector("li, .request-row")).map((p) => p.querySelector("h2")?.textContent.trim())');
  assert.deepEqual(emptyPanels, []);
  assert.equal((await texts(wd, '.home-stats span')).length, 5);
  // The covers are drawn before the pictures are taken.
  await checkScreen(wd, 'home', {
    ready: () => wd.waitFor(() => wd.execute(
      'return [...document.querySelectorAll(".home img")].filter((i) => i.getBoundingClientRect().top < innerHeight).every((i) => i.complete)'),
    { what: 'the pictures in view to load' }),
  });
});

test('a vote on a request moves its tally', async () => {
  const wd = client.wd;
  await openTab(wd, 'Requests');
  // A vote button's name is the count it shows, then what a press does.
  const vote = await byText(wd, '.request-vote', /^\d+ votes?\. Vote for /, { within: 'section[aria-label=Requests]' });
  const label = await wd.attribute(vote, 'aria-label');
  const title = label.replace(/^\d+ votes?\. Vote for /, '');
  const tally = () => wd.execute(
    `const b = [...document.querySelectorAll('.request-vote')].find((e) => e.getAttribute('aria-label').endsWith(' for ' + arguments[0]));
     return b ? { votes: Number(b.textContent.trim()), pressed: b.getAttribute('aria-pressed') } : null;`, [title]);
  const before = await tally();
  await wd.click(vote);
  await wd.waitFor(async () => (await tally())?.votes === before.votes + 1, { what: `the tally of ${title} to move` });
  const posts = await wd.waitFor(async () => {
    const sent = (await server.requests()).filter((r) => r.method === 'POST' && /^\/api\/requests\/[^/]+\/vote$/.test(r.path));
    return sent.length > 0 ? sent : null;
  }, { what: 'the vote to reach the archive' });
  assert.equal(posts.length, 1, 'one click, one change');
  // The archive's answer settles it: the digest comes back and the count stays.
  await wd.waitFor(async () => (await logged('GET', '/api/requests/digest')).length >= 2, { what: 'the digest fetched again' });
  assert.deepEqual(await tally(), { votes: before.votes + 1, pressed: 'true' });
});

test('a game the search did not find is asked for by name', async () => {
  const wd = client.wd;
  const wanted = 'Quarry of Whispering Lanterns';
  await wd.type(await soon(wd, 'input[aria-label="Search for a game"]'), wanted);
  const form = await wd.waitFor(async () => ((await textOf(wd, 'section[aria-label=Requests] form')) ?? '').includes(`Nothing found for “${wanted}”`)
    || null, { what: 'the offer to request it' });
  assert.ok(form);
  await wd.type(await soon(wd, 'input[aria-label="Note"]'), 'The 2004 one, with the lantern on the box.');
  await wd.click(await byText(wd, 'button', `Request “${wanted}”`));
  const sent = await wd.waitFor(async () => (await logged('POST', '/api/requests'))[0], { what: 'the request to reach the archive' });
  assert.deepEqual(JSON.parse(sent.body), { title: wanted, note: 'The 2004 one, with the lantern on the box.' });
  // The search is cleared and the queue lists the new request.
  await wd.waitFor(async () => (await wd.execute('return document.querySelector(\'input[aria-label="Search for a game"]\').value')) === '',
    { what: 'the search to clear' });
  await wd.waitFor(async () => (await texts(wd, '.request-row')).some((t) => t.includes(wanted)), { what: `${wanted} in the queue` });
  await checkScreen(wd, 'home-requests');
});

test('the administrator announces and another member reacts to it', async () => {
  const announcement = 'Lantern week';
  let wd = await signInAs('warden');
  await openTab(wd, 'News');
  await wd.type(await soon(wd, ".announcement-composer input"), announcement);
  // (A line break is typed as the Enter key.)
  await wd.type(await soon(wd, ".announcement-composer textarea"), 'Every lantern game is featured this week.\uE007Tell us your favourite.');
  await wd.click(await byText(wd, 'button', 'Announce'));
  await wd.waitFor(async () => (await texts(wd, '.post-card')).some((t) => t.includes(announcement)), { what: 'the announcement in the news' });
  const sent = await logged('POST', '/api/admin/announcements');
  assert.equal(sent.length, 1);
  assert.deepEqual(JSON.parse(sent[0].body), {
    title: announcement, body: 'Every lantern game is featured this week.\nTell us your favourite.', publish: true, userIds: [],
  });

  wd = await signInAs('guest');
  await openTab(wd, 'News');
  assert.equal(await wd.execute('return document.querySelector(".announcement-composer") === null'), true, 'a member writes no announcements');
  const card = await wd.waitFor(() => wd.execute(
    `const card = [...document.querySelectorAll('.post-card')].find((c) => c.textContent.includes(arguments[0]));
     if (!card) return false;
     card.id = 'e2e-announcement';
     return true;`, [announcement]), { what: 'the announcement for the member' });
  assert.ok(card);
  await wd.click(await byText(wd, 'button', 'React', { within: '#e2e-announcement' }));
  await wd.click(await byText(wd, '[role=menuitem]', 'like', { within: '#e2e-announcement' }));
  await wd.waitFor(async () => (await wd.execute(
    'return document.querySelector(\'#e2e-announcement button[aria-pressed="true"]\')?.getAttribute("aria-label") ?? null')) === 'like 1',
  { what: 'the member’s reaction on the card' });
  const reactions = (await server.requests()).filter((r) => r.method === 'PUT' && /^\/api\/posts\/[^/]+\/reaction$/.test(r.path));
  assert.deepEqual(reactions.map((r) => JSON.parse(r.body)), [{ reaction: 'like' }]);
  await checkScreen(wd, 'home-news');
});

test('the pages wrote no error', () => {
  assert.deepEqual(outputs.flatMap((output) => pageErrors(output)), []);
});
