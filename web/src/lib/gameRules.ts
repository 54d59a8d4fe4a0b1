import { listIn } from './answers';
import { commands } from './commands';
import type { AchievementRule, GameRules, LaunchRule, SaveRuleAnswer, SaveRule } from './types';

/** A rules answer with its three lists, empty where the server sent none. */
export function readGameRules(answer: unknown): GameRules {
  return {
    save: listIn<SaveRuleAnswer>(answer, 'save'),
    launch: listIn<LaunchRule>(answer, 'launch'),
    achievements: listIn<AchievementRule>(answer, 'achievements'),
  };
}

/** GET "/games/{id}/rules", read afresh: the operator may have changed them. */
export async function fetchGameRules(gameId: string): Promise<GameRules> {
  return readGameRules(await commands.get(`/games/${encodeURIComponent(gameId)}/rules`));
}

/**
 * The first save rule as the save commands take it: exactly its template and
 * its two patterns. None when the game has no usable rule.
 */
export function firstSaveRule(rules: GameRules | null | undefined): SaveRule | null {
  const first = rules?.save[0];
  if (!first || typeof first.pathTemplate !== 'string') return null;
  const pattern = (value: unknown) => (typeof value === 'string' ? value : null);
  return { pathTemplate: first.pathTemplate, include: pattern(first.include), exclude: pattern(first.exclude) };
}
