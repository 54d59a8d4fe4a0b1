// Every screen read under the looks that put text most at risk: Daylight, the light
// theme, with its own accent and with a bright one the member picks (orange), and a
// dark theme with a deep accent (blue). Each look is chosen on the Appearance screen as
// a member would; then each screen of the walk is opened and scanned with axe-core,
// whose colour-contrast rule fails the scan below 4.5:1. Screenshots of each go to the
// artifacts folder as looks-LOOK-SCREEN.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  artifacts, captureScreen, checkAccessibility, pageErrors, resizeWindow, startArchiveAndClient, stopArchiveAndClient,
} from './harness.mjs';

let server;
let client;
before(async () => {
  ({ server, client } = await startArchiveAndClient({ signIn: true }));
  // A finished download, so that the downloads drawer shows a "completed" entry.
  await client.call('start_download', { gameId: 'g-kestrel' });
  await client.wd.waitFor(async () => (await client.call('list_installed')).some((g) => g.gameId === 'g-kestrel'),
    { timeout: 60000, what: 'Kestrel Run to be installed' });
  await resizeWindow(client.wd, 1200, 800);
});
after(() => stopArchiveAndClient({ server, client }));

const LOOKS = [
  { name: 'daylight', preset: 'Daylight', accent: null, scheme: 'light' },
  { name: 'daylight-orange', preset: 'Daylight', accent: '#ff7800', scheme: 'light' },
  { name: 'midnight-blue', preset: 'Midnight', accent: '#0000ff', scheme: 'dark' },
];

const exists = (wd, css) => wd.execute('return document.querySelector(arguments[0]) !== null', [css]);
const soon = (wd, css, what = css) => wd.waitFor(() => exists(wd, css), { what });

// Clicks the first enabled element matching `css` whose label or text is `text`.
const clickOn = (wd, css, text) => wd.waitFor(() => wd.execute(
  `const el = [...document.querySelectorAll(arguments[0])].find((e) =>
     !e.disabled && ((e.getAttribute('aria-label') ?? '') === arguments[1] || e.textContent.trim() === arguments[1]));
   if (el) el.click();
   return !!el;`, [css, text]), { what: `"${text}" in ${css}` });

async function openTab(wd, label) {
  await clickOn(wd, 'nav[aria-label=Quellmoor] .nav-item .truncate', label);
  await soon(wd, `section.tab-content[aria-label="${label}"]`, `the ${label} tab`);
}

async function openSettings(wd, section) {
  await wd.execute("document.querySelector('.sidebar-foot .nav-item.user').click();");
  await clickOn(wd, '[role=tab]', section);
  await wd.waitFor(() => wd.execute(
    `const panel = document.querySelector('[role=tabpanel]');
     const tab = panel && document.getElementById(panel.getAttribute('aria-labelledby'));
     return tab?.textContent.trim() === arguments[0] && !!panel.querySelector('.section-header') && !panel.querySelector('.skeleton');`,
    [section]), { what: `the ${section} section` });
}

async function closeDrawer(wd) {
  await clickOn(wd, '.drawer button', 'Close');
  await wd.waitFor(async () => !(await exists(wd, '.drawer')), { what: 'the drawer to close' });
}

const rootValue = (wd, name) => wd.execute('return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()', [name]);

async function chooseLook(wd, { preset, accent, scheme }) {
  await openSettings(wd, 'Appearance');
  await clickOn(wd, '.theme-swatch', preset);
  await wd.waitFor(async () => (await wd.execute('return document.documentElement.dataset.scheme')) === scheme, { what: `the ${scheme} scheme` });
  const wanted = accent ?? (await wd.execute(
    "return [...document.querySelectorAll('.theme-swatch')].find((s) => s.textContent.includes(arguments[0])).style.getPropertyValue('--moor-500')",
    [preset]));
  if (accent) {
    // A colour input: set its value as the picker does and tell React.
    await wd.waitFor(() => wd.execute(
      `const input = document.querySelector('#panel-appearance input[type=color]');
       if (!input) return false;
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
       input.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`, [accent]), { what: 'the accent field' });
  }
  await wd.waitFor(async () => (await rootValue(wd, '--moor-500')).toLowerCase() === wanted, { what: `the accent ${wanted}` });
}

// Brings the element into the middle of its scrolling box and waits for the next frame:
// axe-core judges the colours of what is in view only.
const bringIntoView = (wd, css) => wd.executeAsync(
  `const done = arguments[arguments.length - 1];
   document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });
   requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`, [css]);

// The walk: how to reach each screen, what shows that it is drawn, the parts of a long
// screen to bring into view one after the other (the top alone when none), and how to leave it.
const SCREENS = [
  {
    name: 'home',
    open: async (wd) => {
      await openTab(wd, 'Home');
      await soon(wd, '.home-panel .request-row', 'the request panels');
    },
    views: ['.featured', '.home-panel .request-row'],
  },
  {
    name: 'library',
    open: async (wd) => {
      await openTab(wd, 'Library');
      await soon(wd, '.game-card .capabilities', 'the game cards');
    },
  },
  {
    name: 'game',
    open: async (wd) => {
      await openTab(wd, 'Library');
      const box = await wd.waitFor(() => wd.find('input[aria-label="Search your library"]'), { what: 'the library search' });
      await wd.execute(
        `const input = document.querySelector('input[aria-label="Search your library"]');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
         input.dispatchEvent(new Event('input', { bubbles: true }));`);
      await wd.type(box, 'Kestrel Run');
      await clickOn(wd, 'button', 'Open Kestrel Run');
      await soon(wd, '.drawer.game-detail .achievement.locked', 'the locked achievements');
      await soon(wd, '.drawer.game-detail .host-row .badge', 'the download hosts');
    },
    views: ['.drawer.game-detail .capabilities', '.drawer.game-detail .achievement.locked', '.drawer.game-detail .host-row'],
    close: closeDrawer,
  },
  {
    name: 'downloads',
    open: async (wd) => {
      await clickOn(wd, 'nav[aria-label=Quellmoor] .nav-item .truncate', 'Downloads');
      await wd.waitFor(() => wd.execute(
        `const badge = document.querySelector('.drawer [role=group][aria-label="Kestrel Run"] .download-head .badge');
         return badge?.textContent === 'completed';`), { what: 'the completed download' });
    },
    close: closeDrawer,
  },
  {
    name: 'store',
    open: async (wd) => {
      await openTab(wd, 'Store');
      await soon(wd, '.game-card', 'the store cards');
    },
  },
  {
    name: 'requests',
    open: async (wd) => {
      await openTab(wd, 'Requests');
      await soon(wd, 'section.tab-content[aria-label=Requests] .request-row', 'the request queue');
    },
  },
  {
    name: 'news',
    open: async (wd) => {
      await openTab(wd, 'News');
      await soon(wd, '.post-card', 'the announcements');
    },
  },
  {
    name: 'social',
    open: async (wd) => {
      await openTab(wd, 'Social');
      await clickOn(wd, '[aria-label="Social views"] button', 'Friends');
      await soon(wd, '.friends-view .person-link', 'the friends');
    },
  },
  {
    name: 'messages',
    open: async (wd) => {
      await openTab(wd, 'Messages');
      await soon(wd, '.thread-body .message-row', 'a conversation');
    },
  },
  ...['Appearance', 'Storage', 'Devices', 'Your reports'].map((section) => ({
    name: `settings-${section.toLowerCase().replace(/ /g, '-')}`,
    open: (wd) => openSettings(wd, section),
  })),
];

for (const look of LOOKS) {
  test(`every screen reads at 4.5:1 or more in ${look.name}`, async () => {
    const { wd } = client;
    await chooseLook(wd, look);
    const faults = [];
    for (const screen of SCREENS) {
      await screen.open(wd);
      for (const [i, view] of (screen.views ?? [null]).entries()) {
        if (view) await bringIntoView(wd, view);
        const name = `${screen.name}${i > 0 ? `-${i + 1}` : ''}`;
        captureScreen(path.join(artifacts, `looks-${look.name}-${name}.png`));
        // Every view is scanned, so that one run names all that fail.
        await checkAccessibility(wd, `${name} in ${look.name}`).catch((e) => faults.push(e.message));
      }
      await screen.close?.(wd);
    }
    assert.deepEqual(faults, []);
  });
}

test('a screen is read once its fade has ended', async () => {
  const { wd } = client;
  await chooseLook(wd, LOOKS[0]);
  await SCREENS.find((screen) => screen.name === 'messages').open(wd);
  // A fade longer than any scan: midway its text is paler than the text the member reads.
  await wd.execute("document.querySelector('section.tab-content').animate([{ opacity: 0.2 }, { opacity: 1 }], 3000);");
  await checkAccessibility(wd, 'messages fading in');
});

test('the page wrote no error', () => {
  // The trailers' still images come from the video site, which this machine may not reach.
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
