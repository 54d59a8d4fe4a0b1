import { afterEach, describe, expect, it, vi } from 'vitest';
import type { QueryKey } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { clearDiagnosticsForTests, readDiagnostics } from '../lib/diagnostics';
import { forgetRunsForTests } from '../lib/runs';
import { ANN_SESSION, FakeBackend } from '../test/fakeBackend';
import { testQueryClient } from '../test/render';
import { detectAchievementsAfterPlay } from './detect';

const STATS = '{install}/stats.json';
const PROGRESS = '{documents}/progress.ini';
const RULES = {
  save: [],
  achievements: [
    { achievementKey: 'first-jar', sourceTemplate: STATS, format: 'json', selector: 'jars', comparator: 'at-least', value: '1' },
    { achievementKey: 'ten-jars', sourceTemplate: STATS, format: 'json', selector: 'jars', comparator: 'at-least', value: '10' },
    { achievementKey: 'chapter-two', sourceTemplate: PROGRESS, format: 'ini', selector: 'Story.Chapter', comparator: 'at-least', value: '2' },
    { achievementKey: 'first-jar', sourceTemplate: STATS, format: 'json', selector: 'rare', comparator: 'truthy' },
  ],
};
const FILES: Record<string, string | null> = { [STATS]: '{"jars": 3, "rare": true}', [PROGRESS]: '[Story]\nChapter=2\n' };

const ANN = { userId: ANN_SESSION.userId, username: ANN_SESSION.username };

// Ann signed in, and the run that ended was started from this page by `startedBy`.
async function setup(files = FILES, rules: unknown = RULES, startedBy: { userId: string; username: string } = ANN) {
  const backend = new FakeBackend({
    api_get: ({ path }) => (path === '/games/g%2F1/rules' ? rules : {}),
    read_rule_file: ({ template }) => files[template as string] ?? null,
    api_post: { accepted: 2 },
    current_session: ANN_SESSION,
    running_game: null,
    launch_game: { gameId: 'g/1', title: 'One', sessionId: 's1', startedAt: 'now', seconds: 0, startedBy },
  }).install();
  await commands.launch('g/1');
  const client = testQueryClient();
  const invalidated: QueryKey[] = [];
  vi.spyOn(client, 'invalidateQueries').mockImplementation(async (filters) => {
    if (filters?.queryKey) invalidated.push(filters.queryKey);
  });
  return { backend, client, invalidated };
}

afterEach(() => {
  delete window.__QUELLMOOR__;
  forgetRunsForTests();
  clearDiagnosticsForTests();
});

describe('achievement detection after play', () => {
  it('reads each file once and reports every unlocked key in the rules’ order', async () => {
    const { backend, client, invalidated } = await setup();
    await detectAchievementsAfterPlay('g/1', client);
    expect(backend.callsOf('read_rule_file').map((c) => c.args)).toEqual([
      { gameId: 'g/1', template: STATS },
      { gameId: 'g/1', template: PROGRESS },
    ]);
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([
      { path: '/games/g%2F1/achievements/report', body: { keys: ['first-jar', 'chapter-two', 'first-jar'] } },
    ]);
    expect(invalidated).toEqual([['games'], ['achievements']]);
  });

  it('sends no report when nothing is unlocked, a file is missing or malformed', async () => {
    const { backend, client, invalidated } = await setup({ [STATS]: '{"jars": 0', [PROGRESS]: null });
    await detectAchievementsAfterPlay('g/1', client);
    expect(backend.callsOf('read_rule_file')).toHaveLength(2);
    expect(backend.callsOf('api_post')).toHaveLength(0);
    expect(invalidated).toEqual([]);
  });

  it('reports what the other rules unlock when one rule’s file is refused', async () => {
    const { backend, client } = await setup();
    backend.set({
      read_rule_file: ({ template }) => {
        if (template === STATS) throw "This rule file is outside the game's places.";
        return FILES[template as string] ?? null;
      },
    });
    await detectAchievementsAfterPlay('g/1', client);
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([
      { path: '/games/g%2F1/achievements/report', body: { keys: ['chapter-two'] } },
    ]);
  });

  it('reads no file for a game without achievement rules', async () => {
    const { backend, client } = await setup(FILES, { save: [] });
    await detectAchievementsAfterPlay('g/1', client);
    expect(backend.callsOf('read_rule_file')).toHaveLength(0);
  });

  it('ends silently when the rules, a file or the report fail', async () => {
    const { backend, client, invalidated } = await setup();
    backend.fail('api_post', 'That needs a connection to the server.');
    await expect(detectAchievementsAfterPlay('g/1', client)).resolves.toBeUndefined();
    expect(invalidated).toEqual([]);

    backend.fail('read_rule_file', 'boom');
    await expect(detectAchievementsAfterPlay('g/1', client)).resolves.toBeUndefined();
    backend.fail('api_get', 'Quellmoor cannot reach the server right now.');
    await expect(detectAchievementsAfterPlay('g/1', client)).resolves.toBeUndefined();
    expect(backend.callsOf('api_post')).toHaveLength(1);
  });

  it('reports nothing for a run another member started', async () => {
    const { backend, client } = await setup(FILES, RULES, { userId: 'u2', username: 'bob' });
    await detectAchievementsAfterPlay('g/1', client);
    expect(backend.callsOf('read_rule_file')).toHaveLength(0);
    expect(backend.callsOf('api_post')).toHaveLength(0);
    expect(readDiagnostics()).toEqual([
      expect.stringContaining('quellmoor: the achievements of g/1 were not reported: another member started that run'),
    ]);
  });

  it('reports nothing once the member who played has signed out', async () => {
    const { backend, client } = await setup();
    backend.set({
      read_rule_file: ({ template }) => {
        backend.set({ current_session: null });
        return FILES[template as string] ?? null;
      },
    });
    await detectAchievementsAfterPlay('g/1', client);
    expect(backend.callsOf('read_rule_file')).toHaveLength(2);
    expect(backend.callsOf('api_post')).toHaveLength(0);
    expect(readDiagnostics()).toHaveLength(1);
  });
});
