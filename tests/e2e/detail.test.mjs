// A game's drawer in the real window against the demo archive: install from the
// drawer through the install dialog, the downloads drawer moving, pause and resume,
// a cancel that removes the files, the media viewer, and the speed test of an
// installed game. Screenshots at 900x600 and 1200x800 go to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { artifacts, captureScreen, checkAccessibility, checkScreen, pageErrors, startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

let server;
let client;
let kestrelPath;
before(async () => ({ server, client } = await startArchiveAndClient({ signIn: true })));
after(() => stopArchiveAndClient({ server, client }));

const shot = (name) => captureScreen(path.join(artifacts, `detail-${name}.png`));

// The first element inside `within` that matches the selector and whose label or text is `text`.
async function byText(wd, selector, text, { within = 'body', what = `"${text}"` } = {}) {
  return wd.waitFor(async () => {
    const found = await wd.execute(
      `const root = document.querySelector(arguments[2]);
       const el = root && [...root.querySelectorAll(arguments[0])].find((e) =>
         (e.getAttribute('aria-label') ?? e.textContent.trim()) === arguments[1]);
       if (!el) return false;
       document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
       el.setAttribute('data-e2e', '1');
       return true;`,
      [selector, text, within],
    );
    return found ? wd.find('[data-e2e="1"]') : null;
  }, { what });
}

const textOf = (wd, selector) => wd.execute('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);
const exists = (wd, selector) => wd.execute('return document.querySelector(arguments[0]) !== null', [selector]);
const until = (wd, selector, what) => wd.waitFor(() => exists(wd, selector), { what });

const entry = async (gameId) => (await client.call('list_downloads')).find((e) => e.game_id === gameId);

async function openGame(wd, title) {
  await wd.click(await byText(wd, 'nav[aria-label=Quellmoor] .nav-item', 'Library'));
  // The Library shows only the first page of a long list: search, so the card is surely drawn.
  await until(wd, 'input[aria-label="Search your library"]', 'the library search');
  const box = await wd.find('input[aria-label="Search your library"]');
  await wd.execute(
    `const input = document.querySelector('input[aria-label="Search your library"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  await wd.type(box, title);
  await wd.waitFor(() => wd.execute(
    `const open = [...document.querySelectorAll('button[aria-label^="Open "]')].map((b) => b.getAttribute('aria-label'));
     return open.length > 0 && open.every((l) => l.includes(arguments[0]));`, [title]), { what: `the search for ${title}` });
  await wd.click(await byText(wd, 'button', `Open ${title}`));
  await until(wd, `.drawer.game-detail[aria-label="${title}"] .detail-actions`, `the drawer of ${title}`);
}

async function closeDrawer(wd) {
  await wd.click(await byText(wd, 'button', 'Close', { within: '.drawer' }));
  await wd.waitFor(async () => !(await exists(wd, '.drawer')), { what: 'the drawer to close' });
}

async function openDownloads(wd) {
  await wd.click(await byText(wd, 'nav[aria-label=Quellmoor] .nav-item .truncate', 'Downloads'));
  await until(wd, '.drawer[aria-label=Downloads]', 'the downloads drawer');
}

// The downloads drawer's block of one game, as a selector.
const block = (title) => `.drawer [role=group][aria-label="${title}"]`;
const badge = (wd, title) => textOf(wd, `${block(title)} .download-head .badge`);

test('a game goes from the drawer through the install dialog to installed', async () => {
  const { wd } = client;
  await openGame(wd, 'Kestrel Run');
  await wd.click(await byText(wd, '.detail-actions button', 'Install'));
  await until(wd, '.modal .storage-location-pick', 'the install dialog with its locations');
  const line = await textOf(wd, '.modal .storage-location-pick .muted');
  assert.match(line, / free of .+ left after$/);
  shot('install-dialog-1200x800');
  await checkAccessibility(wd, 'the install dialog');
  // The package is held back until the notice has been seen: a small one can be
  // installed before a look finds the drawer.
  await server.control('POST', 'faults', [
    { path: '/api/download/g-kestrel/files', match: 'prefix', action: { passThrough: true, hold: 'kestrel' } },
    { path: '/peer/', match: 'prefix', action: { passThrough: true, hold: 'kestrel' } },
  ]);
  await wd.click(await wd.find('.modal .storage-location-pick'));
  await wd.waitFor(async () => (await textOf(wd, '.detail-body .notice')) === 'Download started — track it from the Downloads panel.',
    { what: 'the started notice' });
  await server.control('POST', 'release', { name: 'kestrel' });
  const game = await wd.waitFor(async () => (await client.call('list_installed')).find((g) => g.gameId === 'g-kestrel'),
    { timeout: 60000, what: 'Kestrel Run to be installed' });
  assert.ok(existsSync(game.installPath));
  kestrelPath = game.installPath;
  await server.control('DELETE', 'faults');
  // Once the game is installed the notice of its download has gone, and Play is offered.
  await wd.waitFor(async () => (await textOf(wd, '.detail-actions .btn-primary'))?.trim() === 'Play', { what: 'Play in the drawer' });
  assert.equal(await exists(wd, '.detail-body .notice'), false);
  await closeDrawer(wd);

  await openDownloads(wd);
  await until(wd, block('Kestrel Run'), 'Kestrel Run in the downloads drawer');
  await wd.waitFor(async () => (await badge(wd, 'Kestrel Run')) === 'completed', { what: 'the entry to read completed' });
  await closeDrawer(wd);
});

test('the downloads drawer moves, pauses, resumes, and a cancel can remove the files', async () => {
  const { wd } = client;
  // The archive and the peers all send slowly, so the transfer is surely under way while we act.
  await server.control('POST', 'faults', [
    { path: '/api/download/g-paper/files', match: 'prefix', action: { passThrough: true, throttleBytesPerSecond: 400000 } },
    { path: '/peer/', match: 'prefix', action: { passThrough: true, throttleBytesPerSecond: 400000 } },
  ]);
  await openGame(wd, 'Paper Kingdoms');
  await wd.click(await byText(wd, '.detail-actions button', 'Install'));
  await until(wd, '.modal .storage-location-pick', 'the install dialog');
  await wd.click(await wd.find('.modal .storage-location-pick'));
  await wd.waitFor(async () => /^(Queued|Downloading)…/.test((await textOf(wd, '.detail-actions .btn-installing')) ?? ''),
    { what: 'the drawer to show the download under way' });
  await closeDrawer(wd);

  await openDownloads(wd);
  const progress = () => wd.execute('return Number(document.querySelector(arguments[0])?.getAttribute("aria-valuenow") ?? -1)',
    [`${block('Paper Kingdoms')} .progress`]);
  const first = await wd.waitFor(async () => { const p = await progress(); return p > 0 ? p : null; },
    { what: 'progress' });
  await wd.waitFor(async () => (await progress()) > first, { what: 'the progress to move' });
  await until(wd, '.gauge-graph .gauge-line', 'the rate graph to draw');
  // The connection line pulses, and a sheen crosses it while bytes can flow: both a step
  // with each progress event, on no animation of their own.
  const connection = () => wd.execute(
    `const line = document.querySelector(arguments[0]);
     const pulse = getComputedStyle(line.querySelector('.download-connection-pulse'));
     const sheen = getComputedStyle(line, '::before');
     return { animations: [pulse.animationName, sheen.animationName], pulse: line.dataset.pulse, sheen: sheen.backgroundPosition };`,
    [`${block('Paper Kingdoms')} .download-connection`]);
  const still = await connection();
  assert.deepEqual(still.animations, ['none', 'none']);
  await wd.waitFor(async () => {
    const now = await connection();
    return now.pulse !== still.pulse && now.sheen !== still.sheen;
  }, { what: 'the connection line to move with the progress' });
  await checkScreen(wd, 'detail-downloads');

  await wd.click(await byText(wd, 'button', 'Pause', { within: block('Paper Kingdoms') }));
  await wd.waitFor(async () => (await badge(wd, 'Paper Kingdoms')) === 'paused', { what: 'the entry to pause' });
  await wd.click(await byText(wd, 'button', 'Resume', { within: block('Paper Kingdoms') }));
  await wd.waitFor(async () => ['queued', 'downloading'].includes(await badge(wd, 'Paper Kingdoms')), { what: 'the entry to resume' });

  await wd.click(await byText(wd, 'button', 'Cancel', { within: block('Paper Kingdoms') }));
  await until(wd, '.modal', 'the keep-or-remove question');
  assert.equal(await textOf(wd, '.modal h2'), 'Stop downloading Paper Kingdoms?');
  shot('cancel-question-1200x800');
  await checkAccessibility(wd, 'the keep-or-remove question');
  // The destination is the games folder Kestrel Run shares: the cancel removes this
  // download's own files from it and leaves the rest.
  const destination = (await entry('g-paper')).destination;
  const own = () => readdirSync(destination).filter((name) => name.startsWith('Paper Kingdoms'));
  const written = own();
  assert.notDeepEqual(written, [], `the download's files in ${destination}`);
  await wd.click(await wd.find('.modal .btn-danger'));
  await wd.waitFor(async () => (await badge(wd, 'Paper Kingdoms')) === 'canceled', { what: 'the entry to be canceled' });
  await wd.waitFor(() => own().length === 0, { what: `${written.join(', ')} to be removed` });
  assert.ok(existsSync(kestrelPath), 'the installed sibling stays');
  await server.control('DELETE', 'faults');
  await closeDrawer(wd);
});

test('the media viewer opens on a screenshot and moves to the next', async () => {
  const { wd } = client;
  await openGame(wd, 'Kestrel Run');
  // The trailer's frame first: the page that draws it must write no error (see the last test).
  await wd.click(await byText(wd, '.screenshot-thumb', 'Kestrel Run — trailer 1'));
  // The player's box: the frame, or word that the video site cannot be reached.
  await until(wd, '.media-viewer[aria-label="Kestrel Run — trailer 1"] .media-viewer-trailer', 'the viewer on the trailer');
  await wd.click(await byText(wd, 'button', 'Close', { within: '.media-viewer' }));
  await wd.waitFor(async () => !(await exists(wd, '.media-viewer')), { what: 'the viewer to close' });
  await wd.click(await byText(wd, '.screenshot-thumb', 'Kestrel Run — screenshot 1'));
  await until(wd, '.media-viewer[aria-label="Kestrel Run — screenshot 1"] img.media-viewer-image', 'the viewer on screenshot 1');
  await wd.click(await byText(wd, 'button', 'Next', { within: '.media-viewer' }));
  await until(wd, '.media-viewer[aria-label="Kestrel Run — screenshot 2"]', 'the viewer on screenshot 2');
  await checkScreen(wd, 'detail-viewer', {
    ready: () => wd.waitFor(() => wd.execute('const i = document.querySelector(".media-viewer-image"); return !!i && i.complete && i.naturalWidth > 0'),
      { what: 'the screenshot to load' }),
  });
  await wd.click(await byText(wd, 'button', 'Close', { within: '.media-viewer' }));
  await wd.waitFor(async () => !(await exists(wd, '.media-viewer')), { what: 'the viewer to close' });
});

test('the drawer of an installed game measures its download hosts', async () => {
  const { wd } = client;
  await until(wd, '.drawer.game-detail .detail-section[aria-label="Installed at"]', 'the drawer to know the game is installed');
  await wd.click(await byText(wd, 'button', 'Test download speeds'));
  await wd.waitFor(async () => /^Fastest right now: .+ at .+\/s$/.test((await textOf(wd, '.host-actions .muted')) ?? ''),
    { timeout: 60000, what: 'the fastest host' });
  assert.ok(await exists(wd, '.probe-list .probe-row'));
  await checkScreen(wd, 'detail-installed');
  await closeDrawer(wd);
});

test('the page wrote no error', () => {
  // The trailer's still image comes from the video site, which this machine cannot reach.
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
