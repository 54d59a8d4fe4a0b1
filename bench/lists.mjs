// Drives the test build through the end-to-end harness (see bench/lists.sh). For each
// library size a fresh archive and client: sign in, then ROUNDS presses of the Library
// tab from Home, each timed in the page from the click to the frame after the one that
// first shows a card.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { launchClient, signInThroughTheCard, startFakeServer } from '../tests/e2e/harness.mjs';

const rounds = Math.max(2, Number(process.argv[2] ?? 9));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const PRESS = `
  const done = arguments[arguments.length - 1];
  const tab = (label) => [...document.querySelectorAll('nav[aria-label=Quellmoor] .nav-item')].find((b) => b.textContent === label);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Home shows game cards of its own, so only the Library's count.
  const cards = () => document.querySelectorAll('section[aria-label=Library] .game-card');
  (async () => {
    tab('Home').click();
    while (cards().length) await frame();
    await frame();
    const t0 = performance.now();
    tab('Library').click();
    while (!cards().length) await frame();
    await frame();
    done({ ms: performance.now() - t0, cards: cards().length });
  })().catch((e) => done({ error: String(e) }));`;

async function measure(size) {
  const server = await startFakeServer();
  const client = await launchClient({ env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
  try {
    await server.control('POST', 'library', { username: 'demo', size });
    await signInThroughTheCard(client.wd);
    const times = [];
    let cards = 0;
    for (let i = 0; i < rounds; i += 1) {
      const r = await client.wd.executeAsync(PRESS);
      if (r.error) throw new Error(r.error);
      times.push(r.ms);
      cards = r.cards;
    }
    return { size, cold: times[0], warm: median(times.slice(1)), cards };
  } finally {
    await client.close();
    await server.stop();
  }
}

const results = [];
for (const size of [40, 200]) results.push(await measure(size));
for (const r of results) {
  console.log(`library of ${String(r.size).padStart(3)}: first press ${r.cold.toFixed(1)} ms, later presses (median of ${rounds - 1}) ${r.warm.toFixed(1)} ms, ${r.cards} cards drawn`);
}
const [small, large] = results;
console.log(`ratio 200/40: first press ${(large.cold / small.cold).toFixed(2)}, later presses ${(large.warm / small.warm).toFixed(2)} (target: at most 1.5)`);

const root = path.join(path.dirname(new URL(import.meta.url).pathname), '..');
// The budgets the front end's build enforces, read from where they are set.
const budgets = readFileSync(path.join(root, 'web', 'vite.config.ts'), 'utf8').match(/BUDGET = \{ js: ([\d_]+), css: ([\d_]+) \}/);
const budget = (at) => (budgets ? Number(budgets[at].replaceAll('_', '')) : 'unknown');
const assets = path.join(root, 'dist', 'assets');
for (const file of readdirSync(assets)) {
  const kind = file.endsWith('.js') ? 'script' : file.endsWith('.css') ? 'style sheet' : null;
  if (kind) console.log(`${kind} ${file}: ${statSync(path.join(assets, file)).size} bytes (budget ${budget(kind === 'script' ? 1 : 2)})`);
}
