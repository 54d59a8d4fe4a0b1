// The evaluation of the operator's achievement rules against the texts of the
// files a game wrote. Pure and shared in form with the server: both must
// reach the same verdict on the same file, so every rule below is exact.
import type { AchievementRule } from '../lib/types';

export interface RuleResult {
  achievementKey: string;
  unlocked: boolean;
  found: string | null;
}

/** Takes a value from a text by a regular expression; null when nothing is taken. */
export type PatternTaker = (pattern: string, text: string) => Promise<string | null>;

/**
 * Text read as a number the way the language's own conversion does it (white
 * space around ignored, empty as 0, Infinity, decimal with exponent, 0x/0o/0b
 * without sign); null when it is not a number.
 */
export function numericText(text: string): number | null {
  const value = Number(text);
  return Number.isNaN(value) ? null : value;
}

function textOfJson(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  // Objects and arrays: compact text, index-named members first as the language orders them.
  return JSON.stringify(value);
}

export function takeFromJson(text: string, selector: string): string | null {
  let current: unknown;
  try {
    current = JSON.parse(text);
  } catch {
    return null;
  }
  for (const segment of selector.split('.')) {
    if (current === null || current === undefined) return null;
    if (Array.isArray(current)) {
      const index = numericText(segment);
      if (index === null || !Number.isInteger(index) || index < 0 || index >= current.length) return null;
      current = current[index];
    } else if (typeof current === 'object') {
      if (!Object.hasOwn(current, segment)) return null;
      current = (current as Record<string, unknown>)[segment];
    } else {
      return null;
    }
  }
  return textOfJson(current);
}

const sameIgnoringCase = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function takeFromIni(text: string, selector: string): string | null {
  const dot = selector.lastIndexOf('.');
  const wantedSection = dot >= 0 ? selector.slice(0, dot) : null;
  const wantedKey = dot >= 0 ? selector.slice(dot + 1) : selector;
  let section = '';
  let found: string | null = null;
  for (const raw of text.split('\n')) {
    // trim() also takes the "\r" of "\r\n" and a byte-order mark.
    const line = raw.trim();
    if (line === '' || line.startsWith(';') || line.startsWith('#')) continue;
    if (line.length >= 3 && line.startsWith('[') && line.endsWith(']')) {
      section = line.slice(1, -1).trim();
      continue;
    }
    const equals = line.indexOf('=');
    if (equals < 0) continue;
    if (!sameIgnoringCase(line.slice(0, equals).trim(), wantedKey)) continue;
    if (wantedSection !== null && !sameIgnoringCase(section, wantedSection)) continue;
    let value = line.slice(equals + 1).trim();
    if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.slice(1, -1);
    found = value;
  }
  return found;
}

/** The first match's first capture group when it took part, else the whole match. */
export function takeByPattern(pattern: string, text: string): string | null {
  let expression: RegExp;
  try {
    expression = new RegExp(pattern, 'm');
  } catch {
    return null;
  }
  const match = expression.exec(text);
  if (!match) return null;
  return match[1] !== undefined ? match[1] : match[0];
}

const FALSY_TEXTS = new Set(['', '0', 'false', 'no', 'off', 'null', 'undefined']);

export function compare(comparator: string, taken: string, value: string | null | undefined): boolean {
  switch (comparator) {
    case 'present':
      return true;
    case 'truthy':
      return !FALSY_TEXTS.has(taken.trim().toLowerCase());
    case 'equals':
      return value !== null && value !== undefined && taken.trim() === value.trim();
    case 'at-least': {
      if (value === undefined) return false;
      const wanted = value === null ? 0 : numericText(value);
      const have = numericText(taken);
      return wanted !== null && have !== null && Number.isFinite(wanted) && Number.isFinite(have) && have >= wanted;
    }
    default:
      return false;
  }
}

/** One rule against the text of its file (null: missing or unreadable). */
export async function evaluateRule(
  rule: AchievementRule,
  text: string | null,
  takePattern: PatternTaker,
): Promise<RuleResult> {
  const locked = { achievementKey: rule.achievementKey, unlocked: false, found: null };
  if (text === null || typeof rule.selector !== 'string') return locked;
  let taken: string | null;
  if (rule.format === 'json') taken = takeFromJson(text, rule.selector);
  else if (rule.format === 'ini') taken = takeFromIni(text, rule.selector);
  else taken = await takePattern(rule.selector, text);
  if (taken === null) return locked;
  return { achievementKey: rule.achievementKey, unlocked: compare(rule.comparator, taken, rule.value), found: taken };
}
