// The Library and Store in the real window against the demo archive: layouts, the
// search pause, a group filter, the game menu with a new group, adding from the Store,
// and a long library drawn a screenful at a time. Screenshots of each layout at
// 1200x800 and 900x600 go to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  artifacts, captureScreen, checkAccessibility, checkLayoutFits, checkScreen, pageErrors, resizeWindow, startArchiveAndClient,
  stopArchiveAndClient, WINDOW_SIZES,
} from './harness.mjs';

let server;
let client;
before(async () => ({ server, client } = await startArchiveAndClient({ signIn: true })));
after(() => stopArchiveAndClient({ server, client }));

const shot = (name) => captureScreen(path.join(artifacts, `lists-${name}.png`));
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The first element that matches the selector and whose text or label is the given one.
async function byText(wd, selector, text, what = `"${text}"`) {
  return wd.waitFor(async () => {
    const found = await wd.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) =>
         (e.getAttribute('aria-label') ?? e.textContent.trim()) === arguments[1]);
       if (!el) return false;
       document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
       el.setAttribute('data-e2e', '1');
       return true;`,
      [selector, text],
    );
    return found ? wd.find('[data-e2e="1"]') : null;
  }, { what });
}

// Games in the shown list, drawn or not (long lists draw only what is on screen).
const libraryTotal = (wd) =>
  wd.execute(`return Number(document.querySelector('[data-count]')?.getAttribute('data-count') ?? 0)`);
const count = (wd, selector) => wd.execute('return document.querySelectorAll(arguments[0]).length', [selector]);
const gameRequests = async (query) =>
  (await server.requests()).filter((r) => r.method === 'GET' && r.path === '/api/games' && (!query || query(new URLSearchParams(r.query))));

// Artwork arrives through image_url and the archive, lazily: waits for the covers on screen.
const coversLoaded = (wd) => wd.waitFor(() => wd.execute(
  `return [...document.querySelectorAll('.artwork')].filter((a) => {
     const r = a.getBoundingClientRect();
     return r.bottom > 0 && r.top < innerHeight;
   }).every((a) => a.tagName === 'IMG' && a.complete && a.naturalWidth > 0)`,
), { what: 'the covers on screen to load' });

async function openTab(wd, label, selector) {
  await wd.click(await byText(wd, 'nav[aria-label=Quellmoor] .nav-item', label));
  await wd.waitFor(async () => (await count(wd, selector)) > 0, { what: `the ${label} tab to show ${selector}` });
  await coversLoaded(wd);
}

// Each screen is checked and captured at both window sizes once its covers are in.
const checkList = (wd, name) => checkScreen(wd, `lists-${name}`, { ready: () => coversLoaded(wd) });

// A real right press: the menu opens on it. WebKitWebDriver delivers a right button's
// release as a left-button mouseup and click (which would open the game), so the press
// is ended by releasing the input state, which sends no release at all.
async function rightClick(wd, element) {
  await wd.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: { [ELEMENT]: element }, x: 0, y: 0 },
        { type: 'pointerDown', button: 2 },
      ],
    }],
  });
  await wd.cmd('DELETE', '/actions');
}

test('the library shows the demo member its games in each of the three layouts', async () => {
  const { wd } = client;
  await openTab(wd, 'Library', '.game-card');
  const [first] = await gameRequests((q) => q.get('scope') === 'library');
  assert.equal(first.query, 'scope=library&sort=played&order=desc&limit=200');
  assert.equal(await libraryTotal(wd), 42);
  await checkList(wd, 'library-grid');

  await wd.click(await byText(wd, 'button', 'List view'));
  await wd.waitFor(async () => (await count(wd, '.game-row')) > 0, { what: 'the list rows' });
  assert.equal(await libraryTotal(wd), 42);
  await checkList(wd, 'library-list');
  await wd.click(await byText(wd, 'button', 'Detailed view'));
  await wd.waitFor(async () => (await count(wd, '.game-detailed')) > 0, { what: 'the detailed rows' });
  await checkList(wd, 'library-detailed');
  const settings = await wd.invoke('get_settings');
  assert.equal(settings.value.libraryView, 'detailed', 'the layout is kept in the settings');
  await wd.click(await byText(wd, 'button', 'Grid view'));
  await wd.waitFor(async () => (await count(wd, '.game-card')) > 0, { what: 'the grid again' });
});

test('a search is sent once the typing pauses', async () => {
  const { wd } = client;
  const box = await wd.find('input[aria-label="Search your library"]');
  await wd.type(box, 'lantern');
  // A loaded machine may pause inside the word too: wait for the whole word's answer.
  const searched = async () => (await gameRequests((q) => q.has('search'))).map((r) => new URLSearchParams(r.query).get('search'));
  await wd.waitFor(async () => (await searched()).at(-1) === 'lantern' && (await count(wd, '.game-card')) === 1,
    { what: 'the one match' });
  const searches = await searched();
  assert.ok(searches.length < 'lantern'.length, `one request per pause, not per key: ${searches}`);
  await wd.type(box, '\uE003'.repeat('lantern'.length));
  await wd.waitFor(async () => (await libraryTotal(wd)) === 42, { what: 'the whole library again' });
});

test('a group chip filters the library', async () => {
  const { wd } = client;
  await wd.click(await byText(wd, '.chip', 'Cosy 5'));
  await wd.waitFor(async () => (await count(wd, '.game-card')) === 5, { what: 'the five games of Cosy' });
  assert.equal((await gameRequests((q) => q.get('collectionId') === 'col-2')).length, 1);
  shot('library-group-1200x800');
  await wd.click(await byText(wd, '.chip', 'All games'));
  await wd.waitFor(async () => (await libraryTotal(wd)) === 42, { what: 'every game again' });
});

test('a right-click opens the game menu, which files the game into a new group', async () => {
  const { wd } = client;
  const cover = await byText(wd, '.game-card-art', 'Open Lanterns of Vell');
  await rightClick(wd, cover);
  const menu = await wd.waitFor(async () => (await wd.findAll('.context-menu')).at(0), { what: 'the game menu' });
  const entries = await wd.execute(`return [...document.querySelectorAll('.context-menu-item')].map((e) => e.textContent)`);
  assert.deepEqual(entries.slice(0, 2), ['Install', 'View details']);
  assert.ok(entries.includes('Report a broken game'), 'the operator\'s game-menu link is there');
  assert.ok(menu);
  shot('library-menu-1200x800');
  await checkAccessibility(wd, 'the game menu');
  await wd.click(await byText(wd, '.context-menu-item', 'Add to group…'));
  const name = await wd.waitFor(async () => (await wd.findAll('input[aria-label="New group name"]')).at(0), { what: 'the groups modal' });
  // (Typed in lower case: the virtual keyboard drops the shift of capitals.)
  await wd.type(name, 'night owls');
  await wd.click(await byText(wd, '.collection-new button', 'Create'));
  await wd.waitFor(async () => {
    const log = await server.requests();
    const made = log.find((r) => r.method === 'POST' && r.path === '/api/collections');
    const filed = made && log.find((r) => r.method === 'POST' && /^\/api\/collections\/col-\d+\/games$/.test(r.path));
    return filed && JSON.parse(filed.body).gameIds[0] === 'g-lanterns' && JSON.parse(made.body).name === 'night owls';
  }, { what: 'the group to be made and the game filed in it' });
  await byText(wd, '.collection-row.active .collection-name', 'night owls', 'the new group pressed');
  shot('library-groups-1200x800');
  await checkAccessibility(wd, 'the groups dialog');
  await wd.click(await byText(wd, '.modal-actions button', 'Done'));
  await byText(wd, '.chip', 'night owls 1', 'the new group among the chips');
});

test('the store lists the archive and adds a game to the library', async () => {
  const { wd } = client;
  await openTab(wd, 'Store', '.game-card');
  const note = await wd.text(await wd.find('.result-count'));
  assert.equal(note, 'Showing 120 of 162. Search to narrow the list.');
  await checkList(wd, 'store');
  const id = await wd.execute(
    `const card = [...document.querySelectorAll('.game-card')].find((c) => c.querySelector('.card-cta')?.textContent === 'Add to library');
     card.querySelector('.card-cta').setAttribute('data-e2e', 'add');
     return card.querySelector('.game-card-art').getAttribute('aria-label');`,
  );
  await wd.click(await wd.find('[data-e2e="add"]'));
  await wd.waitFor(async () => (await server.requests()).some((r) => r.method === 'POST' && /^\/api\/games\/[^/]+\/library$/.test(r.path)),
    { what: 'the game to reach the library' });
  await wd.waitFor(async () => (await wd.text(await wd.find('[data-e2e="add"]'))).includes('In library'), { what: `${id} to read "In library"` });
});

test('the library toolbar fits with a search typed and each view chosen', async () => {
  const { wd } = client;
  await openTab(wd, 'Library', '.game-card');
  const all = await libraryTotal(wd);
  const box = await wd.find('input[aria-label="Search your library"]');
  await wd.type(box, 'o');
  await wd.waitFor(async () => (await gameRequests((q) => q.get('search') === 'o')).length > 0, { what: 'the search' });
  for (const view of ['Installed', 'Favourites', 'All']) {
    await wd.click(await byText(wd, 'section[aria-label=Library] .segment', view));
    for (const [width, height] of WINDOW_SIZES) {
      await resizeWindow(wd, width, height);
      await checkLayoutFits(wd, `the library showing ${view} with a search at ${width}x${height}`);
    }
    if (view === 'Installed') shot('library-search-installed-1200x800');
  }
  await wd.execute(
    `const input = document.querySelector('input[aria-label="Search your library"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  await wd.waitFor(async () => (await libraryTotal(wd)) === all, { what: 'the whole library again' });
});

test('a library of 200 games is drawn a screenful at a time', async () => {
  const { wd } = client;
  await resizeWindow(wd, 900, 600);
  await server.control('POST', 'library', { username: 'demo', size: 199 });
  // Adding one more from the Store makes the Library ask again: 200 games.
  await openTab(wd, 'Store', '.game-card');
  await wd.execute(
    `[...document.querySelectorAll('.card-cta')].find((b) => b.textContent === 'Add to library').setAttribute('data-e2e', 'more');`,
  );
  await wd.click(await wd.find('[data-e2e="more"]'));
  await openTab(wd, 'Library', '.game-card');
  const area = () => wd.execute(`const a = document.querySelector('.scroll'); return { height: a.scrollHeight, cards: document.querySelectorAll('.game-card').length };`);
  await wd.waitFor(async () => (await area()).height > 8000, { what: 'the long library' });
  const { cards } = await area();
  assert.ok(cards > 0 && cards < 100, `only what is on screen is drawn: ${cards} cards`);
  await wd.execute(`document.querySelector('.scroll').scrollTop = 1e9`);
  await wd.waitFor(() => wd.execute(
    `const cards = [...document.querySelectorAll('.game-card')];
     const area = document.querySelector('.scroll').getBoundingClientRect();
     const last = cards.at(-1)?.getBoundingClientRect();
     return cards.length < 100 && last && last.bottom <= area.bottom && last.bottom > area.top;`,
  ), { what: 'the last cards on screen at the bottom' });
  shot('library-200-bottom-900x600');
});

test('a long list keeps its place when its tab is left and opened again', async () => {
  const { wd } = client;
  // Where the list stands: the scroll offset and the first card in view (none while the
  // list has not drawn the cards of that place yet).
  const place = () => wd.execute(`const a = document.querySelector('.scroll').getBoundingClientRect();
    const first = [...document.querySelectorAll('.game-card')].find((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > a.top && r.top < a.bottom;
    });
    return { top: document.querySelector('.scroll').scrollTop, first: first?.querySelector('.game-card-art')?.getAttribute('aria-label') ?? null };`);
  for (const [tab, other] of [['Library', 'Store'], ['Store', 'Library']]) {
    await openTab(wd, tab, '.game-card');
    await wd.waitFor(async () => (await wd.execute(`return document.querySelector('.scroll').scrollHeight`)) > 6000, { what: `the long ${tab}` });
    // Far down, but not at the end, where a shorter list would end as well.
    await wd.execute(`const a = document.querySelector('.scroll'); a.scrollTop = Math.round(a.scrollHeight * 0.6);`);
    const left = await wd.waitFor(async () => {
      const now = await place();
      return now.first ? now : null;
    }, { what: `the ${tab} scrolled down` });
    await openTab(wd, other, '.game-card');
    await openTab(wd, tab, '.game-card');
    let back;
    await wd.waitFor(async () => {
      back = await place();
      return Math.abs(back.top - left.top) <= 2 && back.first === left.first;
    }, { what: `the ${tab} back at ${JSON.stringify(left)}` }).catch((e) => {
      throw new Error(`${e.message}; it is at ${JSON.stringify(back)}`);
    });
  }
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output), []);
});
