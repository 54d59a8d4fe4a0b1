// The Social feed in the real window against the demo archive: a post with a picture
// picked through the file dialog turns up in the feed, a reaction and a comment reach
// the archive, and a friend's profile opens from the rail. Screenshots of the feed and
// a profile at 900x600 and 1200x800 go to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { checkScreen, launchClient, pageErrors, signInThroughTheCard, startFakeServer, pressButton } from './harness.mjs';

let server;
let client;
let picture;
before(async () => {
  server = await startFakeServer();
  const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-feed-'));
  // A real picture, so the feed shows what was uploaded.
  picture = path.join(home, 'harbour-evening.png');
  const made = spawnSync('convert', ['-size', '640x360', 'gradient:#2b4a7a-#e0a040', picture], { stdio: 'ignore' });
  assert.equal(made.status, 0, 'ImageMagick could not draw the test picture');
  const answer = path.join(home, 'picker-answer.txt');
  writeFileSync(answer, picture);
  client = await launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url, QUELLMOOR_TEST_DIALOG_ANSWER: answer } });
  await signInThroughTheCard(client.wd);
});
after(async () => {
  await client?.close();
  // The home was brought along for the picture, so it is this test's to remove.
  if (client?.home) rmSync(client.home, { recursive: true, force: true });
  await server?.stop();
});

// Marks the post card whose text includes `text` so that it can be reached by `[data-e2e-post]`.
const markPost = (wd, text) => wd.waitFor(() => wd.execute(
  `document.querySelectorAll('[data-e2e-post]').forEach((e) => e.removeAttribute('data-e2e-post'));
   const card = [...document.querySelectorAll('.feed-list article')].find((a) => a.textContent.includes(arguments[0]));
   if (card) card.setAttribute('data-e2e-post', '1');
   return !!card;`, [text]), { what: `the post "${text}"` });

// The feed scrolls inside the window's content area, not the page.
// Answers once the window has drawn the scrolled view, so the screenshot shows it.
const scrollFeedToTop = (wd) => wd.executeAsync(
  `const done = arguments[arguments.length - 1];
   for (let node = document.querySelector('.feed-list'); node; node = node.parentElement) {
     if (node.scrollHeight > node.clientHeight && /auto|scroll/.test(getComputedStyle(node).overflowY)) node.scrollTop = 0;
   }
   requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

const logged = async (method, re) => (await server.requests()).filter((r) => r.method === method && re.test(r.path));

test('a post with a picture turns up in the feed', async () => {
  const { wd } = client;
  await pressButton(wd, 'Social');
  await markPost(wd, 'Finally beat the Ashen Warden');
  const box = await wd.find('textarea[aria-label="Write a post"]');
  await wd.type(box, 'Evening over the harbour, straight from the test.');
  await pressButton(wd, 'Attach', '.post-composer');
  await wd.waitFor(() => wd.execute(`return document.querySelector('.post-composer')?.textContent.includes('1 attachment');`),
    { what: 'the attachment badge' });
  const [upload] = await logged('POST', /^\/api\/media$/);
  assert.equal(upload.headers['content-type'], 'image/png');
  await pressButton(wd, 'Post', '.post-composer');
  await wd.waitFor(async () => (await logged('POST', /^\/api\/posts$/)).length === 1, { what: 'the post to reach the archive' });
  const sent = JSON.parse((await logged('POST', /^\/api\/posts$/))[0].body);
  assert.equal(sent.body, 'Evening over the harbour, straight from the test.');
  assert.equal(sent.visibility, 'friends');
  assert.equal(sent.mediaIds.length, 1);

  await markPost(wd, 'Evening over the harbour');
  await wd.waitFor(() => wd.execute(
    `const img = document.querySelector('[data-e2e-post] .post-media img');
     return !!img && img.complete && img.naturalWidth === 640;`), { what: 'the uploaded picture shown in the new post' });
  assert.equal(await wd.execute(`return document.querySelector('textarea[aria-label="Write a post"]').value;`), '');
});

test('a reaction and a comment reach the archive and show on the post', async () => {
  const { wd } = client;
  await markPost(wd, 'Finally beat the Ashen Warden');
  // The demo member's own "like" is shown pressed; a click on fire moves it there.
  await pressButton(wd, 'fire 2', '[data-e2e-post]');
  await wd.waitFor(async () => (await logged('PUT', /^\/api\/posts\/p-tamsin-1\/reaction$/)).length === 1, { what: 'the reaction' });
  assert.deepEqual(JSON.parse((await logged('PUT', /reaction$/))[0].body), { reaction: 'fire' });
  await markPost(wd, 'Finally beat the Ashen Warden');
  await wd.waitFor(() => wd.execute(
    `const pressed = [...document.querySelectorAll('[data-e2e-post] footer button[aria-pressed="true"]')].map((b) => b.getAttribute('aria-label'));
     return pressed.length === 1 && pressed[0] === 'fire 3';`), { what: 'fire pressed with 3' });

  await pressButton(wd, 'Comments (2)', '[data-e2e-post]');
  await wd.waitFor(() => wd.execute(`return document.querySelector('[data-e2e-post] .comment-list')?.textContent.includes('No way. Solo?');`),
    { what: 'the comments' });
  const input = await wd.find('[data-e2e-post] input[aria-label="Write a comment"]');
  await wd.type(input, 'Solo is the only way to learn the second phase.\uE007');
  await wd.waitFor(async () => (await logged('POST', /^\/api\/posts\/p-tamsin-1\/comments$/)).length === 1, { what: 'the comment' });
  await markPost(wd, 'Finally beat the Ashen Warden');
  await wd.waitFor(() => wd.execute(
    `const card = document.querySelector('[data-e2e-post]');
     return card.querySelector('.comment-list').textContent.includes('Solo is the only way')
       && !!card.querySelector('button[aria-label="Comments (3)"]');`), { what: 'the new comment and its count' });
  await checkScreen(wd, 'social-feed', { ready: () => scrollFeedToTop(wd) });
});

test('a friend’s profile opens from the rail', async () => {
  const { wd } = client;
  await wd.waitFor(() => wd.execute(
    `const b = [...document.querySelectorAll('aside[aria-label="Friends"] button.rail-friend')].find((e) => e.title === 'Ruth Kessel');
     if (b) b.click();
     return !!b;`), { what: 'Ruth in the friends rail' });
  await wd.waitFor(() => wd.execute(
    `const d = document.querySelector('[role="dialog"][aria-label="Ruth Kessel"]');
     return !!d && d.textContent.includes('Most played') && d.textContent.includes('Remove friend');`), { what: 'Ruth’s profile' });
  await checkScreen(wd, 'social-profile');
  await pressButton(wd, 'Close', '[role="dialog"][aria-label="Ruth Kessel"]');
  await wd.waitFor(() => wd.execute(`return !document.querySelector('[role="dialog"][aria-label="Ruth Kessel"]');`), { what: 'the drawer closed' });
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output), []);
});
