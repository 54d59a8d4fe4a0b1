// The Library's import in the real window: the two demo folders that the run command
// lays into its demo home (made here the same way) are found, matched to the demo
// catalogue, imported, and then listed in the Library as installed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkScreen, pageErrors, startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

const layFolders = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../server/demo-import-folders.sh');

let server;
let client;
before(async () => ({ server, client } = await startArchiveAndClient({ signIn: true })));
after(() => stopArchiveAndClient({ server, client }));

// Clicks the first enabled button inside `within` whose label or text is `name`.
async function press(wd, name, within = 'body') {
  await wd.waitFor(() => wd.execute(
    `const root = document.querySelector(arguments[1]);
     const b = root && [...root.querySelectorAll('button')].find((e) =>
       !e.disabled && ((e.getAttribute('aria-label') ?? e.textContent.trim()) === arguments[0]));
     if (!b) return false;
     document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
     b.setAttribute('data-e2e', '1');
     return true;`, [name, within]), { what: `the button "${name}"` });
  await wd.click(await wd.find('[data-e2e="1"]'));
}

const drawer = '.drawer.import-drawer';
const rowText = (wd) => wd.execute(`return [...document.querySelectorAll('${drawer} .import-list > li')].map((li) => li.textContent)`);

test('the two demo folders are imported and the Library lists them as installed', async () => {
  const { wd } = client;
  const { installDir } = await client.call('get_settings');
  execFileSync('bash', [layFolders, installDir]);
  await press(wd, 'Library', 'nav[aria-label=Quellmoor]');
  await press(wd, 'Import', 'section[aria-label=Library]');
  // The library folder itself holds executables too, so it is listed beside them.
  const rows = await wd.waitFor(async () => {
    const list = await rowText(wd);
    return list.some((t) => t.includes('Tinker Tactics')) && list.some((t) => t.includes('orchard_keeper')) ? list : null;
  }, { timeout: 30000, what: 'the two folders in the import drawer' });
  assert.ok(rows.length <= 3, rows.join(' | '));

  // A row whose name is not close enough is not chosen for the member: choose its game,
  // and skip the library folder.
  const games = { 'Tinker Tactics': 'g-tinker', orchard_keeper: 'g-orchard' };
  await wd.execute(
    `for (const select of document.querySelectorAll('${drawer} select[aria-label^="Catalog match for "]')) {
       const gameId = arguments[0][select.getAttribute('aria-label').slice('Catalog match for '.length)] ?? '';
       if (select.value === gameId) continue;
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, gameId);
       select.dispatchEvent(new Event('change', { bubbles: true }));
     }`, [games]);
  await wd.waitFor(() => wd.execute(
    `return Object.entries(arguments[0]).every(([name, gameId]) =>
       document.querySelector('${drawer} select[aria-label="Catalog match for ' + name + '"]')?.value === gameId)`, [games]),
  { what: 'the right game chosen for each folder' });
  await checkScreen(wd, 'import');
  await press(wd, 'Import 2 selected', drawer);
  await wd.waitFor(async () => (await rowText(wd)).filter((t) => t.includes('Imported')).length === 2,
    { timeout: 30000, what: 'both rows imported' });

  const installed = await client.call('list_installed');
  const byId = Object.fromEntries(installed.map((g) => [g.gameId, g]));
  assert.equal(byId['g-tinker']?.installPath, path.join(installDir, 'Tinker Tactics'));
  assert.equal(byId['g-orchard']?.installPath, path.join(installDir, 'orchard_keeper'));
  assert.ok(existsSync(path.join(installDir, 'Tinker Tactics', 'Saves', 'slot1.sav')), 'the folder is linked, not moved');

  await press(wd, 'Close', drawer);
  await wd.waitFor(async () => !(await wd.execute(`return !!document.querySelector('${drawer}')`)), { what: 'the drawer to close' });
  // The Library's "Installed" view lists them, each offering Play.
  await press(wd, 'Installed', 'section[aria-label=Library]');
  await wd.waitFor(() => wd.execute(
    `const drawings = [...document.querySelectorAll('section[aria-label=Library] :is(.game-card, .game-row, .game-detailed)')];
     return arguments[0].every((title) => drawings.some((d) => d.textContent.includes(title)
       && [...d.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Play')));`, [['Tinker Tactics', 'Orchard Keeper']]),
  { what: 'both games in the Library as installed' });
  await checkScreen(wd, 'import-library');
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output), []);
});
