// Native tooltips follow the page under a resting pointer: the real X pointer (moved
// with xdotool) rests on a button, the page changes beneath it, and the old tooltip
// does not stay up. The clicks come from the page, not through GTK (which would hide
// a tooltip on a real press), so they show what a change under a still pointer does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { artifacts, captureScreen, pageErrors, startArchiveAndClient, stopArchiveAndClient } from './harness.mjs';

let server;
let client;
before(async () => ({ server, client } = await startArchiveAndClient({ signIn: true })));
after(() => stopArchiveAndClient({ server, client }));

function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8' });
  if (r.status !== 0 && r.status !== 1) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The visible tooltip windows of the program: its small windows (the main one is at
// least 900x600), as {x, y, width, height}.
function tooltips() {
  const ids = xdotool('search', '--onlyvisible', '--class', 'quellmoor').split('\n').filter(Boolean);
  return ids.map((id) => {
    const text = xdotool('getwindowgeometry', id);
    const [, x, y] = /Position: (-?\d+),(-?\d+)/.exec(text) ?? [];
    const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(text) ?? [];
    return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
  }).filter((w) => w.width < 600 && w.height < 200);
}

// Clicks through the page: the driver's own click can wait for good on a window that
// the click maximises, and neither passes through GTK.
const press = (wd, selector) => wd.execute('document.querySelector(arguments[0]).click();', [selector]);

// Where the middle of the element is on the screen now.
const middleOf = (wd, selector) => wd.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(window.screenX + r.x + r.width / 2), Math.round(window.screenY + r.y + r.height / 2)];`, [selector]);

// Moves the real pointer onto the middle of the element.
async function restOn(wd, selector) {
  // From a little way off, so that the pointer really moves even when it is there already.
  // On a loaded machine the window can miss a move, and the window manager may still be
  // placing a window just restored: a move that showed nothing within a few seconds is
  // made again, to where the element is by then.
  let moved = 0;
  return client.wd.waitFor(async () => {
    if (Date.now() - moved > 3000) {
      const [x, y] = await middleOf(wd, selector);
      xdotool('mousemove', String(x - 12), String(y + 12));
      xdotool('mousemove', String(x), String(y));
      moved = Date.now();
    }
    return tooltips().length === 1 ? tooltips() : false;
  }, { timeout: 30000, what: `the tooltip of ${selector}` });
}

test('after maximising, the "Maximize" tooltip does not stay up', async () => {
  const { wd } = client;
  // The window's right part away from the screen's edge: once maximised, the pointer
  // rests on the empty top bar, which has no tooltip.
  await wd.setWindowRect({ x: 100, y: 100, width: 1000, height: 700 });
  await wd.waitFor(async () => (await wd.invoke('plugin:window|inner_size')).value.width === 1000, { what: 'the window size' });
  await restOn(wd, '.window-button[aria-label=Maximize]');
  captureScreen(path.join(artifacts, 'tooltip-maximize-before.png'));
  await press(wd, '.window-button[aria-label=Maximize]');
  await wd.waitFor(async () => (await wd.invoke('plugin:window|is_maximized')).value, { what: 'the window to be maximised' });
  await wd.waitFor(() => tooltips().length === 0, { what: 'the tooltip to go' });
  captureScreen(path.join(artifacts, 'tooltip-maximize-after.png'));
  await press(wd, '.window-button[aria-label=Restore]');
  await wd.waitFor(async () => !(await wd.invoke('plugin:window|is_maximized')).value, { what: 'the window to be restored' });
});

test('after hiding the friends list, the "Hide friends" tooltip does not stay up', async () => {
  const { wd } = client;
  const before = await restOn(wd, '[aria-label="Hide friends list"]');
  captureScreen(path.join(artifacts, 'tooltip-friends-before.png'));
  await press(wd, '[aria-label="Hide friends list"]');
  await wd.waitFor(async () => (await wd.findAll('[aria-label^="Show friends list"]')).length === 1, { what: 'the rail to collapse' });
  // The "Show friends" button now lies under the pointer: its own tooltip may show, the
  // old one must have gone first (GTK shows a new text in a window of its own size).
  await wd.waitFor(() => {
    const now = tooltips();
    return now.length === 0 || now[0].width !== before[0].width || now[0].x !== before[0].x;
  }, { what: 'the old tooltip to go' });
  captureScreen(path.join(artifacts, 'tooltip-friends-after.png'));
});

test('a tooltip follows a change of the page under a resting pointer', async () => {
  const { wd } = client;
  await restOn(wd, '[aria-label^="Show friends list"]');
  await wd.execute(`document.querySelector('[aria-label^="Show friends list"]').removeAttribute('title')`);
  await wd.waitFor(() => tooltips().length === 0, { what: 'the tooltip of a button that lost its title to go' });
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
