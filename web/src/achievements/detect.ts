// Achievement detection after a game has ended: the game's files are read by
// the operator's rules and the keys of what they unlock are reported, for the
// member who played and only while that member is signed in. Nothing of it
// troubles the member; a failure ends this play's detection and the next end
// of the game tries again with every rule.
import type { QueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { dropForRun, endedRunMember, isMember } from '../lib/runs';
import type { AchievementRule, RunMember } from '../lib/types';
import { fetchGameRules } from '../lib/gameRules';
import { evaluateRule, type PatternTaker } from './evaluate';
import { createPatternRunner } from './patterns';

export type AchievementDetector = (gameId: string, queryClient: QueryClient) => Promise<void>;

/** The keys the rules unlock, in the rules' order; one file read per distinct template. */
export async function unlockedKeys(
  gameId: string,
  rules: AchievementRule[],
  takePattern: PatternTaker,
): Promise<string[]> {
  const texts = new Map<string, string | null>();
  for (const rule of rules) {
    const template = rule.sourceTemplate;
    if (typeof template !== 'string' || texts.has(template)) continue;
    // The back end refuses a file outside the game's places (and answers null for every
    // other trouble): that rule has no data, and the others still count.
    const text = await commands.readRuleFile(gameId, template).catch(() => null);
    texts.set(template, typeof text === 'string' ? text : null);
  }
  const found: string[] = [];
  for (const rule of rules) {
    const result = await evaluateRule(rule, texts.get(rule.sourceTemplate) ?? null, takePattern);
    if (result.unlocked) found.push(result.achievementKey);
  }
  return found;
}

/** Whether the member who started the run is the one the back end has signed in now. */
async function stillSignedIn(gameId: string, startedBy: RunMember | null): Promise<boolean> {
  const signedIn = await commands.currentSession().catch(() => null);
  if (isMember(startedBy, signedIn)) return true;
  dropForRun(`the achievements of ${gameId} were not reported`, startedBy);
  return false;
}

export const detectAchievements: AchievementDetector = async (gameId, queryClient) => {
  const startedBy = endedRunMember(gameId, await commands.runningGame().catch(() => null));
  if (!(await stillSignedIn(gameId, startedBy))) return;
  const rules = (await fetchGameRules(gameId)).achievements;
  if (rules.length === 0) return;
  const patterns = createPatternRunner();
  let found: string[];
  try {
    found = await unlockedKeys(gameId, rules, patterns.take);
  } finally {
    patterns.close();
  }
  if (found.length === 0) return;
  // The files took a while: a sign-out or another member meanwhile gets nothing.
  if (!(await stillSignedIn(gameId, startedBy))) return;
  await commands.post(`/games/${encodeURIComponent(gameId)}/achievements/report`, { keys: found });
  void queryClient.invalidateQueries({ queryKey: keys.games });
  void queryClient.invalidateQueries({ queryKey: keys.achievementsAll });
};

let detector: AchievementDetector = detectAchievements;

/** Replaces the detection (tests of the components that start it). */
export function setAchievementDetector(next: AchievementDetector): void {
  detector = next;
}

export async function detectAchievementsAfterPlay(gameId: string, queryClient: QueryClient): Promise<void> {
  try {
    await detector(gameId, queryClient);
  } catch {
    // Detection never troubles the member; the next session tries again.
  }
}
