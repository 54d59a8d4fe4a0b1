import { queryOptions } from '@tanstack/react-query';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { SaveRule } from '../lib/types';
import { fetchGameRules } from '../lib/gameRules';
import { approvalsIn } from '../saves/approval';
import { unusableIn } from '../saves/unusable';
import { readGameDetail, type Achievement } from './detail';

const gamePath = (id: string, rest = '') => `/games/${encodeURIComponent(id)}${rest}`;

export const gameDetailQuery = (id: string) =>
  queryOptions({ queryKey: keys.game(id), queryFn: async () => readGameDetail(await commands.get(gamePath(id))) });

export const achievementsQuery = (id: string) =>
  queryOptions({
    queryKey: keys.achievements(id),
    queryFn: async () => listOf<Achievement>(await commands.get(gamePath(id, '/achievements'))),
  });

export const rulesQuery = (id: string) =>
  queryOptions({
    queryKey: keys.rules(id),
    queryFn: () => fetchGameRules(id),
  });

/** The folders of these rule files that lie outside the game's own places, each with whether the member let Quellmoor read it. */
export const ruleFoldersQuery = (id: string, templates: readonly string[]) =>
  queryOptions({
    queryKey: keys.ruleFolders(id, templates),
    queryFn: async () => {
      const answer = await commands.ruleFileFolders(id, [...templates]);
      return { asked: approvalsIn(answer), unusable: unusableIn(answer) };
    },
  });

/** Asked afresh whenever the section is shown: saves change while the game runs. */
export const saveStatusQuery = (id: string, rule: SaveRule) =>
  queryOptions({
    queryKey: keys.saves(id),
    queryFn: () => commands.saveStatus(id, rule),
    staleTime: 0,
  });
