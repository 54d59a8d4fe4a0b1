// Matching folder names found on a member's disk against the catalogue, as the import
// drawer asks: POST /games/match-local {names, threshold?, limit?} -> {results:
// [{name, matches: [{gameId, title, score, saveRule?}]}]}, best match first.
import { ApiError } from '../lib/server.js';

// Lower case, letters and digits only, without a leading "the" and the usual
// decorations of a folder name (edition words, version numbers).
export function normalise(text) {
  return String(text)
    .toLowerCase()
    .replace(/[_.\-]+/g, ' ')
    .replace(/\b(v\d+(\s\d+)*|goty|edition|remastered|deluxe)\b/g, ' ')
    .replace(/[^a-z0-9 ]+/g, '')
    .replace(/^the\s+/, '')
    .replace(/\s+/g, '');
}

function bigrams(text) {
  const out = new Map();
  for (let i = 0; i + 1 < text.length; i += 1) {
    const pair = text.slice(i, i + 2);
    out.set(pair, (out.get(pair) || 0) + 1);
  }
  return out;
}

// Dice's coefficient over letter pairs: 1 for the same name, 0 for nothing shared.
export function similarity(a, b) {
  const x = normalise(a);
  const y = normalise(b);
  if (!x || !y) return 0;
  if (x === y) return 1;
  const left = bigrams(x);
  const right = bigrams(y);
  let shared = 0;
  for (const [pair, n] of left) shared += Math.min(n, right.get(pair) || 0);
  const total = Math.max(1, x.length - 1) + Math.max(1, y.length - 1);
  return Math.round(((2 * shared) / total) * 1000) / 1000;
}

function saveRuleOf(archive, game) {
  const own = archive.importSaveRules && archive.importSaveRules[game.id];
  if (own) return own;
  if (game.hasSaveRule) return { pathTemplate: `{documents}/My Games/${game.title}/Saves`, include: null, exclude: '*.tmp' };
  return undefined;
}

export function register(router) {
  router.post('/games/match-local', ({ body, archive }) => {
    const names = body && body.names;
    if (!Array.isArray(names) || names.length < 1 || names.length > 200
      || names.some((n) => typeof n !== 'string' || n.length > 200)) {
      throw new ApiError(400, 'Send 1 to 200 folder names of at most 200 characters.');
    }
    const threshold = typeof body.threshold === 'number' ? body.threshold : 0.5;
    const limit = Number.isInteger(body.limit) ? body.limit : 5;
    const results = names.map((name) => ({
      name,
      matches: archive.games
        .map((game) => ({ game, score: similarity(name, game.title) }))
        .filter((m) => m.score >= threshold)
        .sort((a, b) => b.score - a.score || a.game.title.localeCompare(b.game.title))
        .slice(0, limit)
        .map(({ game, score }) => ({ gameId: game.id, title: game.title, score, saveRule: saveRuleOf(archive, game) })),
    }));
    return { results };
  });
}
