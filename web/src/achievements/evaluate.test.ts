import { describe, expect, it } from 'vitest';
import type { AchievementRule } from '../lib/types';
import { evaluateRule, numericText, takeByPattern } from './evaluate';

const rule = (format: string, selector: string, comparator: string, value?: string | null): AchievementRule => ({
  achievementKey: 'k',
  sourceTemplate: '{install}/stats',
  format,
  selector,
  comparator,
  ...(value === undefined ? {} : { value }),
});

// In-thread stand-in for the worker: same taking rule, no time limit.
const direct = async (pattern: string, text: string) => takeByPattern(pattern, text);

const STATS = JSON.stringify({ stats: { wins: 12, name: 'Ann' }, levels: [{ done: true }, { done: false }] });
const STRING_WINS = '{"stats":{"wins":"12 wins"}}';
const NESTED = '{"a":{"z":1,"2":[true,null],"1":"x"},"n":[1.0,1e21,0.0000001]}';
const INI = [
  '\uFEFF; progress of the garden',
  'chapter = 9',
  '[progress]',
  '; chapter = 99',
  '# chapter = 98',
  'Chapter = "3"',
  '',
  '[other]',
  'chapter = 5',
  'quote = "',
  'empty = ',
].join('\r\n');

// [what, format, selector, comparator, value (undefined: absent), text (null: no file), unlocked, found]
const CASES: Array<[string, string, string, string, string | null | undefined, string | null, boolean, string | null]> = [
  ['json number at least 10', 'json', 'stats.wins', 'at-least', '10', STATS, true, '12'],
  ['json number at least 12.0', 'json', 'stats.wins', 'at-least', '12.0', STATS, true, '12'],
  ['json number not at least 13', 'json', 'stats.wins', 'at-least', '13', STATS, false, '12'],
  ['json "12 wins" is no number', 'json', 'stats.wins', 'at-least', '10', STRING_WINS, false, '12 wins'],
  ['json array index', 'json', 'levels.0.done', 'truthy', undefined, STATS, true, 'true'],
  ['json empty segment reads index 0', 'json', 'levels..done', 'truthy', undefined, STATS, true, 'true'],
  ['json index 1e0 reads 1', 'json', 'levels.1e0.done', 'equals', 'false', STATS, true, 'false'],
  ['json index past the end', 'json', 'levels.2.done', 'present', undefined, STATS, false, null],
  ['json negative index', 'json', 'levels.-1.done', 'present', undefined, STATS, false, null],
  ['json index that is no integer', 'json', 'levels.0.5.done', 'present', undefined, STATS, false, null],
  ['json object as compact text, index names first', 'json', 'a', 'equals', '{"1":"x","2":[true,null],"z":1}', NESTED, true, '{"1":"x","2":[true,null],"z":1}'],
  ['json object text must match exactly', 'json', 'a', 'equals', '{"z":1}', NESTED, false, '{"1":"x","2":[true,null],"z":1}'],
  ['json 1.0 is written 1', 'json', 'n.0', 'equals', '1', NESTED, true, '1'],
  ['json 1e21 is written 1e+21', 'json', 'n.1', 'equals', '1e+21', NESTED, true, '1e+21'],
  ['json 0.0000001 is written 1e-7', 'json', 'n.2', 'equals', '1e-7', NESTED, true, '1e-7'],
  ['json through a string takes nothing', 'json', 'stats.name.x', 'present', undefined, STATS, false, null],
  ['json null takes nothing', 'json', 'a.2.1', 'present', undefined, NESTED, false, null],
  ['json member that is not there', 'json', 'stats.losses', 'present', undefined, STATS, false, null],
  ['json inherited names are not members', 'json', 'stats.constructor', 'present', undefined, STATS, false, null],
  ['json with a byte-order mark is malformed', 'json', 'stats.wins', 'present', undefined, `\uFEFF${STATS}`, false, null],
  ['json malformed file', 'json', 'stats.wins', 'present', undefined, '{"stats":', false, null],
  ['ini section and key ignore case, quotes removed', 'ini', 'Progress.Chapter', 'equals', '3', INI, true, '3'],
  ['ini key alone: the last line of any section', 'ini', 'Chapter', 'equals', '5', INI, true, '5'],
  ['ini key before any section is in the empty section', 'ini', '.chapter', 'equals', '9', INI, true, '9'],
  ['ini a lone quote stays', 'ini', 'other.quote', 'equals', '"', INI, true, '"'],
  ['ini empty value is present', 'ini', 'empty', 'present', undefined, INI, true, ''],
  ['ini empty value is not truthy', 'ini', 'empty', 'truthy', undefined, INI, false, ''],
  ['ini comment lines are skipped even with the key', 'ini', 'a.key', 'present', undefined, '[a]\nkey = 1\n; key = 2\n  # key = 3', true, '1'],
  ['ini line without "=" takes nothing', 'ini', 'a.key', 'present', undefined, '[a]\nkey', false, null],
  ['ini section named by the last dot', 'ini', 'x.y.key', 'equals', '2', '[x]\nkey=1\n[x.y]\nkey=2', true, '2'],
  ['text capture group', 'text', 'Level (\\d+)', 'equals', '7', 'Start\nLevel 7\nLevel 8', true, '7'],
  ['text whole match without group', 'text', 'Level \\d+', 'equals', 'Level 7', 'Level 7', true, 'Level 7'],
  ['text group that took no part gives the match', 'text', 'Level( x)?', 'equals', 'Level', 'Level 7', true, 'Level'],
  ['text ^ matches at a line start', 'text', '^Boss: (\\w+)$', 'equals', 'slain', 'x\nBoss: slain\n', true, 'slain'],
  ['text no case folding', 'text', 'level (\\d+)', 'present', undefined, 'Level 7', false, null],
  ['text pattern that does not compile', 'text', '(', 'present', undefined, 'Level 7', false, null],
  ['any other format reads as text', 'xml', '<w>(\\d+)</w>', 'at-least', '2', '<w>3</w>', true, '3'],
  ['missing file', 'json', 'stats.wins', 'present', undefined, null, false, null],
  ['truthy: FALSE with blanks is locked', 'text', '.+', 'truthy', undefined, '  FALSE  ', false, '  FALSE  '],
  ['truthy: 0.0 is unlocked', 'text', '.+', 'truthy', undefined, '0.0', true, '0.0'],
  ['truthy: off is locked', 'text', '.+', 'truthy', undefined, 'Off', false, 'Off'],
  ['equals trims both sides, case counts', 'text', '.+', 'equals', ' Done ', '  Done', true, '  Done'],
  ['equals with another case', 'text', '.+', 'equals', 'done', 'Done', false, 'Done'],
  ['equals without a value never unlocks', 'text', '.+', 'equals', undefined, 'Done', false, 'Done'],
  ['equals with a null value never unlocks', 'text', '.+', 'equals', null, 'Done', false, 'Done'],
  ['at-least with a null value reads 0', 'json', 'stats.wins', 'at-least', null, STATS, true, '12'],
  ['at-least with a null value and an empty text', 'ini', 'empty', 'at-least', null, INI, true, ''],
  ['at-least with an absent value never unlocks', 'json', 'stats.wins', 'at-least', undefined, STATS, false, '12'],
  ['at-least with hexadecimal text', 'text', 'x=(\\S+)', 'at-least', '16', 'x=0x10', true, '0x10'],
  ['at-least refuses infinity', 'text', 'x=(\\S+)', 'at-least', '1', 'x=Infinity', false, 'Infinity'],
  ['unknown comparator never unlocks', 'json', 'stats.wins', 'greater', '1', STATS, false, '12'],
];

describe('achievement rules', () => {
  it.each(CASES)('%s', async (_what, format, selector, comparator, value, text, unlocked, found) => {
    const result = await evaluateRule(rule(format, selector, comparator, value), text, direct);
    expect(result).toEqual({ achievementKey: 'k', unlocked, found });
  });

  it('reads numeric text as the language does', () => {
    const table: Array<[string, number | null]> = [
      [' 12\n', 12], ['', 0], ['  ', 0], ['-3.5', -3.5], ['.5', 0.5], ['5.', 5], ['1e3', 1000], ['+2E-2', 0.02],
      ['0x1F', 31], ['0O17', 15], ['0b101', 5], ['-0x1', null], ['-Infinity', -Infinity], ['1_000', null],
      ['12 wins', null], ['infinity', null],
    ];
    for (const [text, number] of table) expect([text, numericText(text)]).toEqual([text, number]);
  });
});
