export interface Version {
  parts: number[];
  pre: string;
}

/** Reads "1.2.3", "v1.2", "1.0.0-rc.1" or "1.0.0+build5"; null for a text that is no version. */
export function parseVersion(text: string | null | undefined): Version | null {
  if (typeof text !== 'string') return null;
  let rest = text.trim();
  if (rest.startsWith('v') || rest.startsWith('V')) rest = rest.slice(1);
  if (rest === '') return null;
  const [core = '', ...others] = rest.split(/[-+]/);
  const parts: number[] = [];
  for (const piece of core.split('.')) {
    const digits = /^\d+/.exec(piece);
    if (!digits) return null;
    parts.push(Number(digits[0]));
  }
  return { parts, pre: others.join('-') };
}

/** Below 0 when a is lower, 0 when equal (or either is no version), above 0 when a is higher. */
export function compareVersions(a: string | null | undefined, b: string | null | undefined): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return 0;
  const length = Math.max(x.parts.length, y.parts.length);
  for (let i = 0; i < length; i += 1) {
    const diff = (x.parts[i] ?? 0) - (y.parts[i] ?? 0);
    if (diff !== 0) return diff < 0 ? -1 : 1;
  }
  if (x.pre === y.pre) return 0;
  // A pre-release sorts below its release; two pre-releases compare as plain text.
  if (x.pre === '') return 1;
  if (y.pre === '') return -1;
  return x.pre < y.pre ? -1 : 1;
}

export function isNewerVersion(current: string | null | undefined, offered: string | null | undefined): boolean {
  if (!current || !offered || !parseVersion(current) || !parseVersion(offered)) return false;
  return compareVersions(offered, current) > 0;
}
