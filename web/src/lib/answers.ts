// The one reader of answers, used where they come in (the queries and the
// commands' callers): what the archive or the back end sends is not checked
// at run time, so a list that is missing or is something else reads as empty
// there, and screens draw the shaped data without doubting it again.

export type AnswerRecord = Readonly<Record<string, unknown>>;

/** The answer as an object with members, or null for a list, a value or nothing. */
export function recordOf(answer: unknown): AnswerRecord | null {
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? (answer as AnswerRecord) : null;
}

/** One member of an object answer; undefined for anything else. */
export function memberOf(answer: unknown, name: string): unknown {
  return recordOf(answer)?.[name];
}

/** The answer's elements when it is a list, else null. */
export function listOrNull<T>(answer: unknown): T[] | null {
  return Array.isArray(answer) ? (answer as T[]) : null;
}

/** The answer's elements when it is a list, else none. */
export function listOf<T>(answer: unknown): T[] {
  return listOrNull<T>(answer) ?? [];
}

/** The elements of a list member of an object answer, else none. */
export function listIn<T>(answer: unknown, name: string): T[] {
  return listOf<T>(memberOf(answer, name));
}

/** A member that is a finite number, else null. */
export function numberIn(answer: unknown, name: string): number | null {
  const value = memberOf(answer, name);
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** A colour as "#" and six hexadecimal digits, the one form that themes, accents and profiles take. */
export const isHexColor = (value: unknown): value is string => typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
