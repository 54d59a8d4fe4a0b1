// The settings screen in the real window: a change made on the screen is kept across
// a restart, a storage location is added and removed, a theme changes the page's
// colours, and a problem report filed from the sidebar shows under "Your reports".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, captureScreen, checkScreen, launchClient, pageErrors, signInThroughTheCard, startFakeServer } from './harness.mjs';

const home = mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-settings-'));
let server;
let client;
const seenErrors = [];

before(async () => {
  server = await startFakeServer();
});
after(async () => {
  if (client) seenErrors.push(...pageErrors(client.output, [/Failed to load resource/]));
  await client?.close();
  await server?.stop();
  rmSync(home, { recursive: true, force: true });
});

// What the test build's folder picker answers (see QUELLMOOR_TEST_DIALOG_ANSWER).
const pickerAnswer = path.join(home, 'picker-answer.txt');
const launch = () => launchClient({
  home,
  env: { QUELLMOOR_TEST_SERVER_URL: server.url, QUELLMOOR_TEST_DIALOG_ANSWER: pickerAnswer },
});

// Clicks the first element matching the selector whose text contains the given text.
async function clickText(wd, selector, text) {
  await wd.waitFor(() => wd.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     if (el) el.click(); return !!el;`,
    [selector, text],
  ), { what: `${selector} "${text}"` });
}

const pageText = (wd) => wd.execute('return document.body.innerText;');

async function waitForText(wd, text) {
  await wd.waitFor(async () => (await pageText(wd)).includes(text), { what: `"${text}" on the page` });
}

async function openSettings(wd, section) {
  await wd.execute("document.querySelector('.sidebar-foot .nav-item.user').click();");
  await clickText(wd, '[role=tab]', section);
}

test('a setting changed on the screen is kept across a restart', async () => {
  client = await launch();
  const { wd } = client;
  await signInThroughTheCard(wd);
  await openSettings(wd, 'Downloads');
  // A range input: set its value the way a drag does and tell React.
  await wd.waitFor(() => wd.execute(
    `const range = document.querySelector('#panel-downloads input[type=range]');
     if (!range) return false;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(range, '5');
     range.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  ), { what: 'the connections range' });
  await waitForText(wd, 'Saved.');
  assert.equal((await wd.invoke('get_settings')).value.downloadConcurrency, 5);

  seenErrors.push(...pageErrors(client.output, [/Failed to load resource/]));
  await client.close();
  client = await launch();
  await client.wd.waitFor(async () => (await client.wd.findAll('nav[aria-label=Quellmoor]')).length === 1, { what: 'the frame' });
  await openSettings(client.wd, 'Downloads');
  await waitForText(client.wd, '5 connections at a time.');
});

test('a storage location is added through the folder picker and removed again', async () => {
  const { wd } = client;
  const folder = path.join(home, 'second-disk');
  mkdirSync(folder, { recursive: true });
  writeFileSync(pickerAnswer, folder);
  await openSettings(wd, 'Storage');
  await clickText(wd, '#panel-storage button', 'Add a location');
  await wd.waitFor(async () => (await wd.invoke('get_settings')).value.extraInstallDirs.includes(folder), { what: 'the folder saved' });
  await wd.waitFor(() => wd.execute(
    `const block = [...document.querySelectorAll('.storage-location')].find((b) => b.getAttribute('aria-label') === arguments[0]);
     return !!block && / free of /.test(block.textContent);`,
    [folder],
  ), { what: 'the free space of the new location' });
  await wd.execute(
    `const block = [...document.querySelectorAll('.storage-location')].find((b) => b.getAttribute('aria-label') === arguments[0]);
     [...block.querySelectorAll('button')].find((b) => b.textContent.includes('Remove')).click();`,
    [folder],
  );
  await wd.waitFor(async () => !(await wd.invoke('get_settings')).value.extraInstallDirs.includes(folder), { what: 'the folder removed' });
});

test('choosing a theme changes the page\'s colours', async () => {
  const { wd } = client;
  const accent = () => wd.execute("return getComputedStyle(document.documentElement).getPropertyValue('--moor-500').trim();");
  const before = await accent();
  await openSettings(wd, 'Appearance');
  await clickText(wd, '.theme-swatch', 'Ember');
  const ember = await wd.execute(
    "return [...document.querySelectorAll('.theme-swatch')].find((s) => s.textContent.includes('Ember')).style.getPropertyValue('--moor-500');",
  );
  assert.notEqual(ember, before);
  await wd.waitFor(async () => (await accent()) === ember, { what: 'the page to take the theme\'s accent' });
  captureScreen(path.join(artifacts, 'settings-theme-ember.png'));
  await clickText(wd, '#panel-appearance button', 'Follow the server');
  await wd.waitFor(async () => (await accent()) === before, { what: 'the server\'s colours again' });
});

test('under a light theme the featured banner and the game hero keep white text on dark shading', async () => {
  const { wd } = client;
  await openSettings(wd, 'Appearance');
  await clickText(wd, '.theme-swatch', 'Daylight');
  await wd.waitFor(async () => (await wd.execute('return document.documentElement.dataset.scheme')) === 'light', { what: 'the light theme' });
  await clickText(wd, 'nav[aria-label=Quellmoor] .nav-item', 'Home');
  const look = (selectors) => wd.execute(
    `return arguments[0].map((css) => { const el = document.querySelector(css); if (!el) return null;
       const s = getComputedStyle(el); return [s.color, s.backgroundImage]; });`, [selectors]);
  const banner = await wd.waitFor(async () => {
    const found = await look(['.featured-text', '.featured-blurb', '.featured-overlay']);
    return found.every(Boolean) ? found : null;
  }, { what: 'the featured banner' });
  assert.equal(banner[0][0], 'rgb(255, 255, 255)', 'the banner\'s text');
  assert.equal(banner[1][0], 'rgba(255, 255, 255, 0.82)', 'the banner\'s blurb');
  assert.match(banner[2][1], /^linear-gradient\(90deg, rgba\(12, 14, 20, 0\.88\) 0%, rgba\(12, 14, 20, 0\.66\) 42%, rgba\(12, 14, 20, 0\.08\) 100%\)$/);
  captureScreen(path.join(artifacts, 'settings-daylight-home.png'));
  await wd.execute(`document.querySelector('.featured-open').click()`);
  const hero = await wd.waitFor(async () => {
    const found = await look(['.detail-hero-text', '.detail-hero-overlay']);
    return found.every(Boolean) ? found : null;
  }, { what: 'the game hero' });
  assert.equal(hero[0][0], 'rgb(255, 255, 255)', 'the hero\'s text');
  assert.match(hero[1][1], /rgba\(12, 14, 20, 0\.88\)/);
  captureScreen(path.join(artifacts, 'settings-daylight-hero.png'));
  await wd.keys('\uE00C');
  await wd.waitFor(async () => (await wd.findAll('.drawer')).length === 0, { what: 'the drawer to close' });
  await openSettings(wd, 'Appearance');
  await clickText(wd, '#panel-appearance button', 'Follow the server');
  await wd.waitFor(async () => (await wd.execute('return document.documentElement.dataset.scheme')) === 'dark', { what: 'the dark theme again' });
});

test('the section just chosen lights up', async () => {
  const { wd } = client;
  await openSettings(wd, 'Privacy');
  const glow = await wd.execute(`const s = getComputedStyle(document.querySelector('#panel-privacy')); return [s.animationName, s.animationDuration];`);
  assert.deepEqual(glow, ['settings-glow', '0.62s']);
});

test('every section fits the window at both sizes and passes the scan', async () => {
  const { wd } = client;
  const sections = ['Profile', 'Appearance', 'Storage', 'Downloads', 'Cloud saves', 'Privacy', 'Devices', 'Your reports', 'Account'];
  for (const section of sections) {
    await openSettings(wd, section);
    // The section drawn, past its loading placeholders.
    await wd.waitFor(() => wd.execute(
      `const panel = document.querySelector('[role=tabpanel]');
       const tab = panel && document.getElementById(panel.getAttribute('aria-labelledby'));
       return tab?.textContent.trim() === arguments[0] && !!panel.querySelector('.section-header') && !panel.querySelector('.skeleton');`,
      [section]), { what: `the ${section} section` });
    await checkScreen(wd, `settings-${section.toLowerCase().replace(/ /g, '-')}`);
  }
});

test('a problem report from the sidebar shows under "Your reports"', async () => {
  const { wd } = client;
  await clickText(wd, '.sidebar-foot .nav-item', 'Report a problem');
  const title = await wd.waitFor(() => wd.find('.report-form input'), { what: 'the report form' });
  await wd.type(title, 'Settings screen e2e report');
  await wd.type(await wd.find('.report-form textarea'), 'Filed by the end-to-end test.');
  await clickText(wd, '.report-form button[type=submit]', 'Send report');
  await waitForText(wd, 'Reported. You will get a notification');
  await clickText(wd, '.modal button', 'Close');
  await openSettings(wd, 'Your reports');
  await waitForText(wd, 'Settings screen e2e report');
  assert.deepEqual(seenErrors, []);
});
