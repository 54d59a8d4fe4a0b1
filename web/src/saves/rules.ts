import { commands } from '../lib/commands';
import type { GameRules, SaveRule } from '../lib/types';

/** GET "/games/{id}/rules", read afresh: the operator may have changed them. */
export function fetchGameRules(gameId: string): Promise<GameRules | null> {
  return commands.get<GameRules | null>(`/games/${encodeURIComponent(gameId)}/rules`);
}

/**
 * The first save rule as the save commands take it: exactly its template and
 * its two patterns. None when the game has no usable rule.
 */
export function firstSaveRule(rules: GameRules | null | undefined): SaveRule | null {
  const first = Array.isArray(rules?.save) ? rules.save[0] : undefined;
  if (!first || typeof first.pathTemplate !== 'string') return null;
  const pattern = (value: unknown) => (typeof value === 'string' ? value : null);
  return { pathTemplate: first.pathTemplate, include: pattern(first.include), exclude: pattern(first.exclude) };
}
