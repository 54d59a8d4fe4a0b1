// The Social tab against the demo archive: a friend request is accepted and the new
// friend is listed in the view and the rail, and the member directory pages on with "Show more".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { checkScreen, pageErrors, pressButton, startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

let server;
let client;
before(async () => ({ server, client } = await startArchiveAndClient({ signIn: true })));
after(() => stopArchiveAndClient({ server, client }));

const sectionText = (wd, label) => wd.execute(
  `const el = document.querySelector('section[aria-label="' + arguments[0] + '"]');
   return el ? el.textContent : '';`, [label]);

test('a friend request is accepted and the friend is listed', async () => {
  const { wd } = client;
  await pressButton(wd, 'Social');
  await pressButton(wd, 'Friends', '[aria-label="Social views"]');
  await pressButton(wd, 'Accept Marek Vos', '[aria-label="Friend requests"]');
  await wd.waitFor(async () => (await server.requests()).some((r) => r.method === 'POST' && r.path === '/api/friends/u-marek/accept'),
    { what: 'the accept to reach the server' });
  await wd.waitFor(async () => (await sectionText(wd, 'Friends')).includes('Marek Vos'), { what: 'Marek among the friends' });
  assert.ok(!(await sectionText(wd, 'Friend requests')).includes('Marek Vos'));
  // The rail follows the same list.
  await wd.waitFor(() => wd.execute(`return document.querySelector('aside[aria-label="Friends"]')?.textContent.includes('Marek Vos');`),
    { what: 'Marek in the friends rail' });
  // Players from the same Discord who are not friends or asking yet.
  assert.match(await sectionText(wd, 'From your Discord'), /wren/);
  await checkScreen(wd, 'social-friends');
});

test('the member directory pages on', async () => {
  const { wd } = client;
  await pressButton(wd, 'Members', '[aria-label="Social views"]');
  await wd.waitFor(async () => /\d+ on this server/.test(await sectionText(wd, 'Members')), { what: 'the members total' });
  const count = () => wd.execute(`return document.querySelectorAll('section[aria-label="Members"] li').length;`);
  assert.equal(await count(), 30);
  await pressButton(wd, 'Show more', '[aria-label="Members"]');
  await wd.waitFor(async () => (await count()) > 0 && (await count()) < 30, { what: 'the second page' });
  const pages = (await server.requests()).filter((r) => r.path === '/api/members').map((r) => r.query);
  assert.deepEqual(pages, ['offset=0&limit=30', 'offset=30&limit=30']);
  await checkScreen(wd, 'social-members');
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output), []);
});
