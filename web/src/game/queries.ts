import { queryOptions } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { SaveRule } from '../lib/types';
import type { Achievement, DetailRules, GameDetail } from './detail';

const gamePath = (id: string, rest = '') => `/games/${encodeURIComponent(id)}${rest}`;

export const gameDetailQuery = (id: string) =>
  queryOptions({ queryKey: keys.game(id), queryFn: () => commands.get<GameDetail>(gamePath(id)) });

export const achievementsQuery = (id: string) =>
  queryOptions({
    queryKey: keys.achievements(id),
    queryFn: async () => {
      const answer = await commands.get<unknown>(gamePath(id, '/achievements'));
      return Array.isArray(answer) ? (answer as Achievement[]) : [];
    },
  });

export const rulesQuery = (id: string) =>
  queryOptions({
    queryKey: keys.rules(id),
    queryFn: async () => (await commands.get<DetailRules | null>(gamePath(id, '/rules'))) ?? {},
  });

/** Asked afresh whenever the section is shown: saves change while the game runs. */
export const saveStatusQuery = (id: string, rule: SaveRule) =>
  queryOptions({
    queryKey: keys.saves(id),
    queryFn: () => commands.saveStatus(id, rule),
    staleTime: 0,
  });
