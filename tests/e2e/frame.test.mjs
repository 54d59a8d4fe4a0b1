// The frame as a newcomer meets it: the sign-in card, the report dialog and the
// downloads drawer with the keyboard, the notification badge, the emoji font and
// the placement of the tab placeholders. Screenshots go to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  artifacts, captureScreen, checkAccessibility, checkScreen, pageErrors, settled, signInThroughTheCard, startArchiveAndClient,
  stopArchiveAndClient,
} from './harness.mjs';

const ESCAPE = '\uE00C';
const TAB = '\uE004';
const SHIFT = '\uE008';

let server;
let client;
before(async () => ({ server, client } = await startArchiveAndClient()));
after(() => stopArchiveAndClient({ server, client }));

// What has the focus: its name, and the dialog it sits in.
const focused = (wd) => wd.execute(`
  const el = document.activeElement;
  const name = (el.getAttribute('aria-label') || el.textContent || '').trim();
  return { name, tag: el.tagName, dialog: el.closest('[role=dialog]')?.getAttribute('aria-label')
    ?? el.closest('[role=dialog]')?.querySelector('h2')?.textContent ?? null };`);

async function sidebarButton(wd, text) {
  await wd.waitFor(() => wd.execute(`
    const b = [...document.querySelectorAll('.sidebar button')].find((x) => x.querySelector('.truncate')?.textContent.trim() === arguments[0]);
    if (b) b.setAttribute('data-e2e', arguments[0]);
    return !!b;`, [text]), { what: `the sidebar button "${text}"` });
  return wd.find(`[data-e2e="${text}"]`);
}

test('the sign-in card shows the logo with its whole glow', async () => {
  const { wd } = client;
  await wd.waitFor(async () => (await wd.findAll('.signin-brand')).length === 1, { what: 'the sign-in card' });
  await checkScreen(wd, 'frame-signin', { ready: () => settled(wd) });
  await signInThroughTheCard(wd);
});

test('the report dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
  const { wd } = client;
  const report = await sidebarButton(wd, 'Report a problem');
  await wd.click(report);
  await wd.waitFor(async () => (await focused(wd)).dialog === 'Report a problem', { what: 'the focus in the dialog' });
  for (let i = 0; i < 4; i += 1) {
    await wd.keys(TAB);
    assert.equal((await focused(wd)).dialog, 'Report a problem', `Tab ${i + 1} left the dialog`);
  }
  await wd.keys([SHIFT, TAB]);
  assert.equal((await focused(wd)).dialog, 'Report a problem');
  await checkAccessibility(wd, 'the report dialog');
  await wd.keys(ESCAPE);
  await wd.waitFor(async () => (await wd.findAll('[role=dialog]')).length === 0, { what: 'the dialog to close' });
  assert.deepEqual(await focused(wd), { name: 'Report a problem', tag: 'BUTTON', dialog: null });
});

test('the downloads drawer opens below the title bar, whose window buttons stay usable', async () => {
  const { wd } = client;
  await wd.click(await sidebarButton(wd, 'Downloads'));
  await wd.waitFor(async () => (await focused(wd)).dialog === 'Downloads', { what: 'the focus in the drawer' });
  await settled(wd);
  const layout = await wd.execute(`
    const bar = document.querySelector('.titlebar').getBoundingClientRect();
    const drawer = document.querySelector('.drawer').getBoundingClientRect();
    const backdrop = document.querySelector('.drawer-backdrop').getBoundingClientRect();
    const hits = [...document.querySelectorAll('.window-button')].map((b) => {
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('.window-button') === b;
    });
    return { bar: bar.bottom, drawer: drawer.top, backdrop: backdrop.top, hits };`);
  assert.ok(layout.drawer >= layout.bar && layout.backdrop >= layout.bar, JSON.stringify(layout));
  assert.deepEqual(layout.hits, [true, true, true]);
  captureScreen(path.join(artifacts, 'frame-downloads-drawer.png'));
  await checkAccessibility(wd, 'the downloads drawer');

  // The window button is reached with the drawer open (the hit test above); the drawer
  // stays. Pressed through the page, as a click would, focus first: the driver's own
  // click can wait for good on a window that it maximises.
  const isMax = async () => (await wd.invoke('plugin:window|is_maximized')).value;
  // The button's label follows the window's state once the page has heard of it, so
  // the press waits for the button of that name.
  const press = (label) => wd.waitFor(() => wd.execute(`const b = document.querySelector('.window-button[aria-label=' + arguments[0] + ']');
    if (!b) return false;
    b.focus(); b.click(); return true;`, [label]), { what: `the ${label} button` });
  await press('Maximize');
  await wd.waitFor(isMax, { what: 'the window to be maximised' });
  await press('Restore');
  await wd.waitFor(async () => !(await isMax()), { what: 'the window to be restored' });
  assert.equal((await wd.findAll('.drawer')).length, 1);

  await wd.keys(TAB);  // the focus went to the window button; Tab brings it back in
  assert.equal((await focused(wd)).dialog, 'Downloads');
  await wd.keys(ESCAPE);
  await wd.waitFor(async () => (await wd.findAll('.drawer')).length === 0, { what: 'the drawer to close' });
  assert.equal((await focused(wd)).dialog, null);
});

test('opening the notifications clears the badge at once (the screenshot shows the emoji)', async () => {
  const { wd } = client;
  const bell = await wd.waitFor(async () => (await wd.findAll('.notif-wrap .dot-badge')).length === 1 && wd.find('.notif-wrap > button'),
    { what: 'the unread badge' });
  assert.equal(await wd.attribute(bell, 'aria-label'), 'Notifications (2 unread)');
  const fetches = async () => (await server.requests()).filter((r) => r.method === 'GET' && r.path === '/api/notifications').length;
  const before = await fetches();
  await wd.click(bell);
  await wd.waitFor(async () => (await wd.findAll('.notif-wrap .dot-badge')).length === 0, { what: 'the badge to go' });
  assert.equal(await wd.attribute(bell, 'aria-label'), 'Notifications');
  assert.equal(await fetches(), before, 'the badge followed a new fetch, not the read-all');
  await wd.waitFor(async () => (await server.requests()).some((r) => r.path === '/api/notifications/read-all'),
    { what: 'read-all to reach the server' });
  await checkScreen(wd, 'frame-notifications', { ready: () => settled(wd) });
  await wd.keys(ESCAPE);
});

test('the Messages tab sits where the other tabs put theirs', async () => {
  const { wd } = client;
  const left = async (tab) => {
    await wd.click(await sidebarButton(wd, tab));
    await wd.waitFor(async () => (await wd.execute(`return document.querySelector('.tab-content h1')?.textContent`)) === tab,
      { what: `the ${tab} tab` });
    return wd.execute(`const r = document.querySelector('.tab-content').getBoundingClientRect(); return [r.left, r.width];`);
  };
  const news = await left('News');
  const messages = await left('Messages');
  assert.deepEqual(messages, news);
  await settled(wd);
  captureScreen(path.join(artifacts, 'frame-messages.png'));
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
