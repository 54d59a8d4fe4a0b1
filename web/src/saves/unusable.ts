// A save location or rule file that no approval can make usable (a file directly in the
// home folder, a rule file directly in Documents, ~/.ssh…) is never asked about: the back
// end says why in one sentence (save_status's `unusable`, or an entry {unusable} of
// rule_file_folders), which its section shows in place of a status.

/** The sentence of an answer or entry; null where there is none. */
export function unusableOf(value: unknown): string | null {
  const why = (value as { unusable?: unknown } | null)?.unusable;
  return typeof why === 'string' ? why : null;
}

/** The sentences of rule_file_folders' answer, in its order. */
export function unusableIn(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(unusableOf).filter((why): why is string => why !== null);
}
