// Where the keyboard's focus goes after each action whose control turns disabled, goes
// away or closes an overlay, in the real window: one case per action, in the order a
// member would meet them on one client. Each case presses its control (by keyboard:
// focused, then Enter; by mouse: a click), waits for the action's visible effect and
// then looks at the focus at once; a case whose request the archive holds looks at it
// while the action runs too. The game menu by keyboard and the skip link are cases of
// the same shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchClient, pageErrors, resizeWindow, startFakeServer, WINDOW_SIZES } from './harness.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const TAB = '\uE004';
const SHIFT = '\uE008';
const F10 = '\uE03A';

const layFolders = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../server/demo-import-folders.sh');
const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-focus-'));
const saves = path.join(home, 'Documents', 'My Games', 'Moss Gardens', 'Saves');
let server;
let client;

before(async () => {
  // The archive offers a newer client, so the update banner is there to press.
  server = await startFakeServer(['--offer-client', '0.10.0']);
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  client = await launchClient({ home, env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
  await client.wd.setWindowRect({ width: 1200, height: 800 });
});
after(async () => {
  await client?.close();
  await server?.stop();
  rmSync(home, { recursive: true, force: true });
});

// In the page: an element's name as the tests speak of it (its label, else its text).
const NAME_OF = `const nameOf = (el) => (el.getAttribute('aria-label') ?? el.labels?.[0]?.textContent ?? el.textContent ?? '')
  .replace(/\\s+/g, ' ').trim();`;

// What holds the focus: tag, name, the dialog it sits in, and whether it matches `css`.
const focused = (wd, css = null) => wd.execute(`${NAME_OF}
  const el = document.activeElement;
  if (!el || el === document.body) return { tag: 'BODY' };
  const dialog = el.closest('[role=dialog]');
  return { tag: el.tagName, name: nameOf(el), dialog: dialog ? dialog.getAttribute('aria-label') ?? dialog.querySelector('h2')?.textContent ?? '' : null,
    matches: arguments[0] ? el.matches(arguments[0]) : null };`, [css]);

// A control: the first enabled element matching `css` whose name is `name` (any, without).
async function mark(wd, { css, name }) {
  await wd.waitFor(() => wd.execute(`${NAME_OF}
    document.querySelectorAll('[data-e2e-press]').forEach((e) => e.removeAttribute('data-e2e-press'));
    const el = [...document.querySelectorAll(arguments[0])].find((e) => !e.disabled && (arguments[1] === null || nameOf(e) === arguments[1]));
    el?.setAttribute('data-e2e-press', '');
    return !!el;`, [css, name ?? null]), { what: `${css} "${name ?? ''}"` });
  return wd.find('[data-e2e-press]');
}

async function press(wd, control, by) {
  const id = await mark(wd, control);
  if (by === 'mouse') {
    await wd.click(id);
  } else {
    await wd.execute(`document.querySelector('[data-e2e-press]').focus();`);
    await wd.keys(ENTER);
  }
}

// The chunks the journals below `folder` hold as done.
function journaledChunks(folder) {
  let done = 0;
  for (const e of readdirSync(folder, { recursive: true })) {
    if (!String(e).endsWith('.qmpart')) continue;
    try {
      done += JSON.parse(readFileSync(path.join(folder, String(e)), 'utf8')).done.length;
    } catch {
      // Replaced as it was read: the next look reads the new one.
    }
  }
  return done;
}

// How the open dialog lays out its answers: how many, on how many rows, the lines of
// each one's label, and whether they all stand inside the dialog.
const answersLaidOut = (wd) => wd.execute(`const modal = document.querySelector('.modal');
  const buttons = [...modal.querySelectorAll('.modal-actions .btn')];
  const linesOf = (el) => {
    const tops = new Set();
    const texts = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const box of range.getClientRects()) if (box.width > 0) tops.add(Math.round(box.top));
    }
    return tops.size;
  };
  const box = modal.getBoundingClientRect();
  return { count: buttons.length, rows: new Set(buttons.map((b) => Math.round(b.getBoundingClientRect().top))).size,
    lines: buttons.map(linesOf),
    inside: buttons.every((b) => { const r = b.getBoundingClientRect(); return r.left >= box.left && r.right <= box.right; }) };`);

// The case's own card: only one element at a time carries the mark.
const UNTAG = "document.querySelectorAll('[data-e2e-card]').forEach((e) => e.removeAttribute('data-e2e-card'));";

const click = async (wd, control) => wd.click(await mark(wd, control));
const PRESSED_IS_DISABLED = 'return document.querySelector("[data-e2e-press]")?.disabled === true';
const seen = (wd, script, what, args = []) => wd.waitFor(() => wd.execute(script, args), { what, timeout: 30000 });
// A sidebar tab, named by its label (a count may stand beside it).
const onTab = async (wd, tab) => {
  await seen(wd, `document.querySelectorAll('[data-e2e-press]').forEach((e) => e.removeAttribute('data-e2e-press'));
    const item = [...document.querySelectorAll('nav[aria-label=Quellmoor] .nav-item')]
      .find((b) => b.querySelector('.truncate')?.textContent.trim() === arguments[0]);
    item?.setAttribute('data-e2e-press', '');
    return !!item;`, `the ${tab} tab in the sidebar`, [tab]);
  await wd.click(await wd.find('[data-e2e-press]'));
  await seen(wd, `return document.querySelector('main section[aria-label="${tab}"]') !== null`, `the ${tab} tab`);
};

// Sets a field's value the way typing does, and tells React.
const fill = (wd, css, value) => wd.execute(`const el = document.querySelector(arguments[0]);
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
  el.dispatchEvent(new Event('input', { bubbles: true }));`, [css, value]);

const hold = (name, fault) => server.control('POST', 'faults', [{ ...fault, action: { passThrough: true, hold: name } }]);
const release = async (name) => {
  await server.control('POST', 'release', { name });
  await server.control('DELETE', 'faults');
};

// Opens a game's detail drawer from the Store, found by its title.
async function openFromStore(wd, title) {
  await onTab(wd, 'Store');
  await fill(wd, 'main input[aria-label="Search the archive"]', title);
  // Pressed once the search has answered: a list drawn anew under the pointer loses the click.
  await seen(wd, `const titles = [...document.querySelectorAll('main .game-card-title')].map((t) => t.textContent);
    return titles.length > 0 && titles.every((t) => t.includes(arguments[0]));`, `the Store's answer for ${title}`, [title]);
  await click(wd, { css: 'main button', name: `Open ${title}` });
  await seen(wd, 'return document.querySelector(".drawer") !== null', `the drawer of ${title}`);
}

// Closes with Escape what a case left open (css names it), and waits until it has gone.
const closeWithEscape = async (wd, css, what) => {
  await wd.keys(ESCAPE);
  await seen(wd, `return document.querySelector('${css}') === null`, what);
};

// Marks, in the request list within `scope`, a row whose one control is its vote and that
// has a row after it, with the vote as it stands.
const markVoteRow = (wd, scope) => seen(wd, `${UNTAG}
  const row = [...document.querySelectorAll(arguments[0] + ' .request-list > .request-row')]
    .find((r) => r.nextElementSibling && r.querySelectorAll('button').length === 1);
  row?.setAttribute('data-e2e-card', row.querySelector('.request-vote').getAttribute('aria-pressed'));
  return !!row;`, `a request to vote on in ${scope}`, [scope]);
const VOTED = `const row = document.querySelector('[data-e2e-card]');
  const vote = row.querySelector('.request-vote');
  return !vote.disabled && vote.getAttribute('aria-pressed') !== row.getAttribute('data-e2e-card');`;

// Marks a row of a list by its control (the first matching `css` named `name`, any
// without), and the first control of the row after it: the keyboard's next step.
const markRowAndNext = (wd, css, name = null) => seen(wd, `${UNTAG}${NAME_OF}
  document.querySelectorAll('[data-e2e-next]').forEach((e) => e.removeAttribute('data-e2e-next'));
  const control = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || nameOf(e) === arguments[1]);
  const row = control?.closest('li, .notif');
  const next = row?.nextElementSibling?.querySelector('button');
  row?.setAttribute('data-e2e-card', '');
  next?.setAttribute('data-e2e-next', '');
  return !!next;`, `"${name ?? css}" with a row after it`, [css, name]);

/**
 * The cases, in order. `prepare` brings the control on screen; `control` names it and `by`
 * how it is pressed (`keys` instead presses those keys wherever the focus is); `held`
 * keeps a request of the action waiting at the archive while `pending` shows (by default:
 * the pressed control is disabled) and the focus is looked at (`whilePending`); `done` is the action's visible effect, after
 * which the focus must be `focus` (the entries given: tag, name, dialog, matches).
 */
const cases = [
  {
    name: 'a sign-in by click with a wrong password leaves the keyboard in the password field',
    prepare: async (wd) => {
      await seen(wd, 'return document.querySelectorAll(".signin input").length === 2', 'the sign-in card');
      await fill(wd, '.signin input[name=username]', 'demo');
      await fill(wd, '.signin input[name=password]', 'not the password');
    },
    control: { css: '.signin button[type=submit]' },
    by: 'mouse',
    held: { method: 'POST', path: '/api/auth/login' },
    whilePending: { tag: 'INPUT', name: 'Password' },
    done: 'return document.querySelector(".signin [role=alert]")?.textContent.length > 0',
    focus: { tag: 'INPUT', name: 'Password' },
    after: async (wd) => {
      await fill(wd, '.signin input[name=password]', 'demo');
      await click(wd, { css: '.signin button[type=submit]' });
      await seen(wd, 'return document.querySelector("nav[aria-label=Quellmoor]") !== null', 'the frame');
    },
  },
  {
    name: 'the skip link is the stop of Tab before the sidebar, and shows while it has the focus',
    prepare: async (wd) => {
      await wd.execute(`document.querySelector('nav[aria-label=Quellmoor] .nav-item').focus();`);
    },
    keys: [[SHIFT, TAB]],
    done: 'return true',
    focus: { tag: 'A', name: 'Skip to the main area' },
    check: async (wd) => {
      const shown = await wd.execute(`const r = document.activeElement.getBoundingClientRect();
        return r.width > 20 && r.height > 10 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight;`);
      assert.equal(shown, true, 'the focused skip link is on screen');
      // Nothing the keyboard can reach comes before it.
      const first = await wd.execute(`return [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
        .filter((e) => e.tabIndex >= 0 && !e.disabled)[0] === document.activeElement;`);
      assert.equal(first, true, 'the skip link is the first stop of Tab');
    },
  },
  {
    name: 'the skip link puts the keyboard in the main area',
    control: { css: 'a', name: 'Skip to the main area' },
    by: 'keyboard',
    done: 'return true',
    focus: { tag: 'MAIN' },
    check: async (wd) => {
      await wd.keys(TAB);
      assert.equal((await focused(wd, 'main *')).matches, true, 'the next Tab goes on inside the main area');
    },
  },
  {
    name: 'a reaction picked with Enter gives the keyboard back to the "+" chip',
    prepare: async (wd) => {
      await onTab(wd, 'Social');
      await mark(wd, { css: '.post-card .post-react-wrap > button', name: 'React' });
      await wd.execute(`const chip = document.querySelector('[data-e2e-press]');
        chip.closest('.post-card').setAttribute('data-e2e-post', '');
        chip.focus();`);
      await wd.keys(ENTER);
      await seen(wd, 'return document.activeElement?.closest(".post-react-menu") !== null', 'the reactions menu');
    },
    keys: [ENTER],
    done: 'return document.querySelector("[data-e2e-post] .post-react-menu") === null',
    focus: { name: 'React', matches: '[data-e2e-post] .post-react-wrap > button' },
  },
  {
    name: '"Use the theme’s own" gives the keyboard to the accent colour',
    prepare: async (wd) => {
      await wd.execute("document.querySelector('.sidebar-foot .nav-item.user').click();");
      await click(wd, { css: '[role=tab]', name: 'Appearance' });
      await click(wd, { css: '.theme-swatch', name: 'Ember' });
      await seen(wd, 'return document.querySelector("input[aria-label=\'Accent colour\']") !== null', 'the accent colour');
      await fill(wd, "input[aria-label='Accent colour']", '#33aa66');
    },
    control: { css: 'button', name: 'Use the theme’s own' },
    by: 'keyboard',
    done: `return ![...document.querySelectorAll('button')].some((b) => b.textContent.includes('Use the theme’s own'))`,
    focus: { tag: 'INPUT', name: 'Accent colour' },
  },
  {
    name: '"Follow the server" gives the keyboard to the themes (the first, as the archive names none)',
    control: { css: 'button', name: 'Follow the server' },
    by: 'keyboard',
    done: `return ![...document.querySelectorAll('button')].some((b) => b.textContent.includes('Follow the server'))`,
    focus: { matches: '.theme-grid > .theme-swatch:first-child' },
  },
  {
    name: 'Store "Add to library" by mouse leaves the keyboard on its card',
    prepare: async (wd) => {
      await onTab(wd, 'Store');
      await mark(wd, { css: 'main .game-card .card-cta', name: 'Add to library' });
      await wd.execute(`${UNTAG}document.querySelector('[data-e2e-press]').closest('.game-card').setAttribute('data-e2e-card', '');`);
    },
    control: { css: '[data-e2e-card] .card-cta', name: 'Add to library' },
    by: 'mouse',
    done: 'return document.querySelector("[data-e2e-card] .card-cta")?.textContent.trim() === "In library"',
    focus: { matches: '[data-e2e-card] .game-card-art' },
  },
  {
    name: 'the install dialog holds its heading while the locations load, then the location, never Cancel',
    prepare: async (wd) => {
      await openFromStore(wd, 'Kestrel Run');
      await mark(wd, { css: '.drawer button', name: 'Install' });
      await wd.execute(`window.__e2eFocused = [];
        document.addEventListener('focusin', (e) => window.__e2eFocused.push(e.target.textContent.trim()));`);
    },
    control: { css: '.drawer button', name: 'Install' },
    by: 'keyboard',
    done: 'return document.querySelector(".modal .storage-location-pick") !== null',
    focus: { matches: '.modal .storage-location-pick', dialog: 'Install Kestrel Run' },
    check: async (wd) => {
      assert.ok(!(await wd.execute('return window.__e2eFocused')).includes('Cancel'), 'Cancel took the focus');
    },
    after: async (wd) => {
      await closeWithEscape(wd, '.modal', 'the dialog to close');
      await closeWithEscape(wd, '.drawer', 'the drawer to close');
    },
  },
  {
    name: 'Requests "Back it" by mouse leaves the keyboard on its suggestion',
    prepare: async (wd) => {
      await onTab(wd, 'Requests');
      await mark(wd, { css: '.suggestion-card .btn', name: 'Back it' });
      await wd.execute(`${UNTAG}document.querySelector('[data-e2e-press]').closest('.suggestion-card').setAttribute('data-e2e-card', '');`);
    },
    control: { css: '[data-e2e-card] .btn', name: 'Back it' },
    by: 'mouse',
    held: { method: 'POST', path: '/api/requests/', match: 'prefix' },
    whilePending: { matches: '[data-e2e-card] .suggestion-card-open' },
    done: 'return document.querySelector("[data-e2e-card] .btn")?.textContent.trim() === "Backed"',
    focus: { matches: '[data-e2e-card] .suggestion-card-open' },
  },
  // A request's vote, in the Requests tab and in the Store's request dialog.
  ...[
    { where: 'the Requests tab', scope: 'main', open: async () => undefined, inDialog: {} },
    {
      where: 'the Store\'s request dialog',
      scope: '.modal',
      open: async (wd) => {
        await onTab(wd, 'Store');
        await click(wd, { css: 'main .toolbar button', name: 'Request' });
      },
      inDialog: { dialog: 'Request a game' },
      after: (wd) => closeWithEscape(wd, '.modal', 'the dialog to close'),
    },
  ].map(({ where, scope, open, inDialog, after }) => ({
    name: `${where}: Enter on a vote holds the keyboard on the next row while it runs, then gives it back to the vote`,
    prepare: async (wd) => {
      await open(wd);
      await markVoteRow(wd, scope);
    },
    control: { css: '[data-e2e-card] .request-vote' },
    by: 'keyboard',
    // A vote or its withdrawal, whichever the row's state asks for.
    held: { path: '/api/requests/', match: 'prefix' },
    whilePending: { matches: '[data-e2e-card] + .request-row .request-vote', ...inDialog },
    done: VOTED,
    focus: { matches: '[data-e2e-card] .request-vote', ...inDialog },
    after,
  })),
  {
    name: 'a notification\'s Dismiss by Enter gives the keyboard to the next notification, while it runs and once it has gone',
    prepare: async (wd) => {
      await click(wd, { css: '.notif-wrap > button' });
      await markRowAndNext(wd, '.notif-menu button', 'Dismiss Marek Vos wants to be friends');
    },
    control: { css: '[data-e2e-card] button' },
    by: 'keyboard',
    held: { method: 'DELETE', path: '/api/notifications/', match: 'prefix' },
    whilePending: { matches: '[data-e2e-next]' },
    done: 'return document.querySelector("[data-e2e-card]") === null',
    focus: { matches: '[data-e2e-next]' },
    after: (wd) => closeWithEscape(wd, '.notif-menu', 'the notifications to close'),
  },
  ...['Accept', 'Decline'].map((answer) => ({
    name: `a friend request's ${answer} by Enter gives the keyboard to the next request`,
    prepare: async (wd) => {
      await onTab(wd, 'Social');
      await click(wd, { css: 'main [role=tab]', name: 'Friends' });
      await markRowAndNext(wd, `section[aria-label="Friend requests"] li:first-child button[aria-label^="${answer} "]`);
    },
    control: { css: `[data-e2e-card] button[aria-label^="${answer} "]` },
    by: 'keyboard',
    done: 'return document.querySelector("[data-e2e-card]") === null',
    focus: { matches: '[data-e2e-next]' },
  })),
  {
    name: '"Start" in a new conversation gives the keyboard to the new thread\'s composer',
    prepare: async (wd) => {
      await onTab(wd, 'Messages');
      await click(wd, { css: 'main button', name: 'New' });
      await click(wd, { css: '.modal .start-friend', name: 'Ossian' });
    },
    control: { css: '.modal button', name: 'Start' },
    by: 'keyboard',
    done: `return document.querySelector('.thread-head h2')?.textContent === 'Ossian'
      && document.querySelector('.thread-body')?.textContent.includes('No messages yet')
      && !!document.querySelector('textarea[aria-label=Message]')`,
    focus: { tag: 'TEXTAREA', name: 'Message' },
  },
  {
    name: '"Send report" by mouse holds the dialog\'s heading, "Thanks" once sent',
    prepare: async (wd) => {
      await click(wd, { css: '.sidebar-foot button', name: 'Report a problem' });
      await seen(wd, 'return document.querySelector(".report-form") !== null', 'the report form');
      await fill(wd, '.report-form input', 'Focus test report');
      await fill(wd, '.report-form textarea', 'Written by the focus test.');
    },
    control: { css: '.report-form button[type=submit]' },
    by: 'mouse',
    held: { method: 'POST', path: '/api/bugs' },
    pending: 'return document.querySelector(".report-form button[type=submit]")?.disabled',
    whilePending: { tag: 'H2', name: 'Report a problem', dialog: 'Report a problem' },
    done: 'return document.querySelector(".report-sent") !== null',
    focus: { tag: 'H2', name: 'Thanks', dialog: 'Thanks' },
    after: (wd) => closeWithEscape(wd, '.modal', 'the dialog to close'),
  },
  {
    name: '"Update now" holds the keyboard on the banner while the installer comes',
    control: { css: '.update-banner button', name: 'Update now' },
    by: 'keyboard',
    held: { method: 'GET', path: '/api/client/download' },
    pending: 'return document.querySelector(".update-banner .btn-primary")?.disabled',
    whilePending: { matches: '.update-banner' },
    done: 'return document.querySelector(".update-banner .btn-primary")?.textContent === "Update now"',
    focus: { matches: '.update-banner' },
  },
  {
    name: 'Import "Rescan my game folders" gives the keyboard to the drawer\'s heading',
    prepare: async (wd) => {
      execFileSync('bash', [layFolders, (await client.call('get_settings')).installDir]);
      await onTab(wd, 'Library');
      await click(wd, { css: 'main button', name: 'Import' });
      await seen(wd, 'return document.querySelectorAll(".import-list > li").length >= 2', 'the folders found');
    },
    control: { css: '.import-drawer button', name: 'Rescan my game folders' },
    by: 'keyboard',
    done: `return !document.querySelector('.import-drawer .btn-primary').disabled && document.querySelectorAll('.import-list > li').length >= 2`,
    focus: { tag: 'H2', name: 'Import from this PC', dialog: 'Import from this PC' },
  },
  {
    name: '"Import N selected" by mouse gives the keyboard to the list it changed',
    prepare: async (wd) => {
      await wd.execute(`const select = document.querySelector('.import-drawer select[aria-label="Catalog match for Tinker Tactics"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'g-tinker');
        select.dispatchEvent(new Event('change', { bubbles: true }));`);
    },
    control: { css: '.import-drawer .row.between button' },
    by: 'mouse',
    done: `return [...document.querySelectorAll('.import-list > li')].some((li) => li.textContent.includes('Tinker Tactics') && li.textContent.includes('Imported'))`,
    focus: { matches: '.import-list' },
    after: (wd) => closeWithEscape(wd, '.drawer', 'the drawer to close'),
  },
  {
    name: 'Shift+F10 on a card opens the game menu at it, on its first entry',
    prepare: async (wd) => {
      await onTab(wd, 'Library');
      await seen(wd, `${UNTAG}const drawing = document.querySelector('main :is(.game-card, .game-row, .game-detailed)');
        drawing?.setAttribute('data-e2e-card', '');
        drawing?.querySelector('button').focus();
        return document.activeElement?.closest('[data-e2e-card]') != null;`, 'a game in the Library');
    },
    keys: [[SHIFT, F10]],
    done: 'return document.querySelector(".context-menu") !== null',
    focus: { matches: '.context-menu .context-menu-item:not([aria-disabled])' },
    check: async (wd) => {
      const at = await wd.execute(`const m = document.querySelector('.context-menu').getBoundingClientRect();
        const c = document.querySelector('[data-e2e-card]').getBoundingClientRect();
        return m.left < c.right && m.right > c.left && m.top < c.bottom && m.bottom > c.top;`);
      assert.equal(at, true, 'the menu opens at the card');
    },
  },
  {
    name: 'Escape gives the keyboard back to the card',
    prepare: async (wd) => {
      assert.equal(await wd.execute('return document.querySelector(".context-menu") !== null'), true, 'the menu is open');
    },
    keys: [ESCAPE],
    done: 'return document.querySelector(".context-menu") === null',
    focus: { matches: '[data-e2e-card] > button:first-of-type' },
  },
  {
    name: 'Cloud saves "Allow" by mouse holds the keyboard on the section that replaces its question',
    prepare: async (wd) => {
      await client.call('start_download', { gameId: 'g-moss', destination: path.join(home, 'Library') });
      await wd.waitFor(async () => (await client.call('list_installed')).some((g) => g.gameId === 'g-moss'),
        { timeout: 60000, what: 'Moss Gardens to be installed' });
      mkdirSync(saves, { recursive: true });
      writeFileSync(path.join(saves, 'garden1.sav'), 'three jars of moss');
      await openFromStore(wd, 'Moss Gardens');
    },
    control: { css: 'section[aria-label="Cloud saves"] button', name: 'Allow' },
    by: 'mouse',
    done: `return [...document.querySelectorAll("section[aria-label='Cloud saves'] button")].some((b) => b.textContent.includes('Upload') && !b.disabled)`,
    focus: { matches: 'section[aria-label="Cloud saves"]' },
  },
  {
    name: 'Cloud saves "Upload" by mouse holds the keyboard on the section',
    control: { css: 'section[aria-label="Cloud saves"] button', name: 'Upload' },
    by: 'mouse',
    held: { method: 'POST', path: '/api/saves' },
    pending: `return [...document.querySelectorAll("section[aria-label='Cloud saves'] button")].some((b) => b.textContent.includes('Upload') && b.disabled)`,
    whilePending: { matches: 'section[aria-label="Cloud saves"]' },
    done: `return [...document.querySelectorAll("section[aria-label='Cloud saves'] button")].some((b) => b.textContent.includes('Download') && !b.disabled)`,
    focus: { matches: 'section[aria-label="Cloud saves"]' },
  },
  {
    name: 'Cloud saves "Download" by mouse holds the keyboard on the section',
    control: { css: 'section[aria-label="Cloud saves"] button', name: 'Download' },
    by: 'mouse',
    held: { method: 'GET', path: '/api/saves/slot-', match: 'prefix' },
    pending: `return [...document.querySelectorAll("section[aria-label='Cloud saves'] button")].some((b) => b.textContent.includes('Download') && b.disabled)`,
    whilePending: { matches: 'section[aria-label="Cloud saves"]' },
    done: `return [...document.querySelectorAll("section[aria-label='Cloud saves'] button")].some((b) => b.textContent.includes('Download') && !b.disabled)`,
    focus: { matches: 'section[aria-label="Cloud saves"]' },
    after: (wd) => closeWithEscape(wd, '.drawer', 'the drawer to close'),
  },
  {
    name: 'Downloads "Keep the files" for the last entry gives the keyboard to the entry before it',
    prepare: async (wd) => {
      // Every answer of the archive and the peers stops after 6 MiB: of Paper Kingdoms'
      // chunks only the short last one arrives, so paused it has data on disk.
      const stopAt = { passThrough: true, pauseAfterBytes: 6 * 1024 * 1024, pauseMs: null };
      await server.control('POST', 'faults', [
        { path: '/api/download/g-paper/files', match: 'prefix', action: stopAt },
        { path: '/peer/', match: 'prefix', action: stopAt },
      ]);
      const library = path.join(home, 'Library');
      await client.call('start_download', { gameId: 'g-paper', destination: library });
      await wd.waitFor(() => journaledChunks(library) > 0, { timeout: 60000, what: 'a chunk of Paper Kingdoms in its journal' });
      await client.call('pause_download', { gameId: 'g-paper' });
      await server.control('DELETE', 'faults');
      await click(wd, { css: '.sidebar-foot button', name: 'Downloads' });
      await seen(wd, `return document.querySelector('.download[aria-label="Paper Kingdoms"] .badge')?.textContent === 'paused'`, 'Paper Kingdoms paused');
      await press(wd, { css: '.download[aria-label="Paper Kingdoms"] button', name: 'Dismiss' }, 'keyboard');
      await seen(wd, 'return document.querySelector(".modal") !== null', 'the question');
      // Its three answers side by side, each label on one line, at both window sizes (the
      // last is the size the cases run at).
      for (const [width, height] of WINDOW_SIZES) {
        await resizeWindow(wd, width, height);
        assert.deepEqual(await answersLaidOut(wd), { count: 3, rows: 1, lines: [1, 1, 1], inside: true },
          `the question's answers at ${width}x${height}`);
      }
    },
    control: { css: '.modal button', name: 'Keep the files' },
    by: 'keyboard',
    done: 'return document.querySelector(".modal") === null && document.querySelector(".download[aria-label=\'Paper Kingdoms\']") === null',
    focus: { name: 'Dismiss', matches: '.download[aria-label="Moss Gardens"] button', dialog: 'Downloads' },
  },
  {
    name: 'Downloads "Dismiss" of the only entry gives the keyboard to the drawer\'s heading',
    control: { css: '.download[aria-label="Moss Gardens"] button', name: 'Dismiss' },
    by: 'keyboard',
    done: 'return document.querySelector(".download") === null',
    focus: { tag: 'H2', name: 'Downloads', dialog: 'Downloads' },
  },
  {
    name: 'the top bar\'s Stop on "Playing" by Enter gives the keyboard to the next control there, while closing and once the game has gone',
    prepare: async (wd) => {
      await closeWithEscape(wd, '.drawer', 'the drawer to close');
      const settings = await client.call('get_settings');
      await client.call('update_settings', { patch: { ...settings, minimizeOnLaunch: false } });
      await client.call('launch_game', { gameId: 'g-moss' });
      // The chip shows once the page looks at the running game again (every 20 s).
      await seen(wd, 'return document.querySelector("button.playing-chip:not(:disabled)") !== null', 'the playing chip');
    },
    control: { css: 'button.playing-chip' },
    by: 'keyboard',
    done: 'return document.querySelector("button.playing-chip") === null',
    focus: { matches: '.topbar .notif-wrap > button' },
    check: async (wd) => {
      assert.equal(await client.call('running_game'), null, 'the game has ended');
    },
  },
  {
    name: 'the guard: a control that takes itself away gives the keyboard to the one after it',
    prepare: async (wd) => {
      await wd.execute(`const box = document.createElement('div');
        box.id = 'e2e-guard';
        box.innerHTML = '<button id="e2e-one">One</button><button id="e2e-two">Two</button><button id="e2e-three">Three</button>';
        document.body.append(box);
        document.getElementById('e2e-two').addEventListener('click', (e) => e.currentTarget.remove());
        document.getElementById('e2e-three').addEventListener('click', (e) => { e.currentTarget.disabled = true; });`);
    },
    control: { css: '#e2e-two' },
    by: 'keyboard',
    done: 'return document.getElementById("e2e-two") === null',
    focus: { name: 'Three' },
  },
  {
    name: 'the guard: a control that turns itself disabled gives the keyboard to the nearest one still able',
    control: { css: '#e2e-three' },
    by: 'keyboard',
    done: 'return document.getElementById("e2e-three").disabled',
    focus: { name: 'One' },
    after: async (wd) => {
      await wd.execute("document.getElementById('e2e-guard')?.remove();");
    },
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const { wd } = client;
    let held = false;
    try {
      await c.prepare?.(wd);
      if (c.held) {
        await hold(c.name, c.held);
        held = true;
      }
      if (c.keys) await wd.keys(...c.keys);
      else await press(wd, c.control, c.by);
      if (held) {
        await seen(wd, c.pending ?? PRESSED_IS_DISABLED, `"${c.name}" under way`);
        assert.deepEqual(pick(await focused(wd, c.whilePending.matches), c.whilePending), c.whilePending, 'while the action runs');
        held = false;
        await release(c.name);
      }
      await seen(wd, c.done, `the effect of "${c.name}"`).catch((e) => {
        // What the client said meanwhile (a stop, a launch) is all there is to go on.
        throw new Error(`${e.message}\nclient output:\n${client.output.join('').slice(-4000)}`);
      });
      assert.deepEqual(pick(await focused(wd, c.focus.matches), c.focus), c.focus);
      await c.check?.(wd);
    } finally {
      // The next cases go on from where this one should have left the window.
      if (held) await release(c.name);
      await c.after?.(wd);
    }
  });
}

// The entries of `seen` that `expected` speaks of (`matches` as given when it matched).
function pick(seenFocus, expected) {
  const out = {};
  for (const key of Object.keys(expected)) out[key] = key === 'matches' && seenFocus.matches ? expected.matches : seenFocus[key];
  return out;
}

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
