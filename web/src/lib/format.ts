// Text rules every screen shares: failures, sizes, rates, times and dates.

export const UNKNOWN = '—';

export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return 'Something went wrong.';
}

/** Form-encoded query of the fields that carry a value; "" when none do. */
export function queryString(fields: Record<string, unknown>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(fields)) {
    if (value === undefined || value === null || value === '' || value === false) continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

export function formatBytes(bytes: number, precision = 1): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  // Counting the steps avoids the rounding of log() at exact powers of 1024.
  let e = 0;
  while (e < UNITS.length - 1 && bytes >= 1024 ** (e + 1)) e += 1;
  const value = bytes / 1024 ** e;
  return `${value.toFixed(e === 0 ? 0 : precision)} ${UNITS[e]}`;
}

export function formatRate(bytesPerSecond: number): string {
  if (!(bytesPerSecond > 0)) return UNKNOWN;
  return `${formatBytes(bytesPerSecond)}/s`;
}

export function formatTimeLeft(remainingBytes: number, bytesPerSecond: number): string {
  if (!(remainingBytes > 0) || !(bytesPerSecond > 0)) return UNKNOWN;
  const s = Math.round(remainingBytes / bytesPerSecond);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.round(s / 60)}m`;
  return `${Math.floor(s / 3600)}h ${Math.round((s % 3600) / 60)}m`;
}

// English plural rules by the number as it is written: "1 minute", but "1.0 hours".
const pluralRules = new Map<number, Intl.PluralRules>();

/** The noun for `n` written with `decimals` decimals: `one` or `many`. */
function nounFor(n: number, decimals: number, one: string, many: string): string {
  let rules = pluralRules.get(decimals);
  if (!rules) {
    rules = new Intl.PluralRules('en', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    pluralRules.set(decimals, rules);
  }
  return rules.select(n) === 'one' ? one : many;
}

/** A count with its noun: "1 game", "2 games" (the plural is the noun and "s" unless given). */
export function countOf(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString()} ${nounFor(n, 0, one, many)}`;
}

export function formatPlayTime(seconds: number): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return 'Never played';
  if (seconds < 60) return 'Under a minute';
  if (seconds < 3600) {
    const minutes = Math.round(seconds / 60);
    return `${minutes} ${nounFor(minutes, 0, 'minute', 'minutes')}`;
  }
  const hours = seconds / 3600;
  const decimals = hours < 10 ? 1 : 0;
  const shown = Number(hours.toFixed(decimals));
  return `${hours.toFixed(decimals)} ${nounFor(shown, decimals, 'hour', 'hours')}`;
}

export type Timestamp = string | number | Date | null | undefined;

function readTime(value: Timestamp): number | null {
  if (value === null || value === undefined || value === '') return null;
  const ms = value instanceof Date ? value.getTime() : new Date(value).getTime();
  return Number.isFinite(ms) ? ms : null;
}

const RELATIVE_UNITS: ReadonlyArray<[Intl.RelativeTimeFormatUnit, number]> = [
  ['minute', 60],
  ['hour', 3_600],
  ['day', 86_400],
  ['week', 604_800],
  ['month', 2_629_800],
  ['year', 31_557_600],
];

let relativeFormat: Intl.RelativeTimeFormat | undefined;

export function formatRelativeTime(value: Timestamp, now: number = Date.now()): string {
  const ms = readTime(value);
  if (ms === null) return 'Never';
  const r = Math.round((now - ms) / 1000);
  if (r < 60) return 'Just now';
  const [unit, length] = RELATIVE_UNITS.find(([, len]) => r < 60 * len) ?? RELATIVE_UNITS[RELATIVE_UNITS.length - 1]!;
  relativeFormat ??= new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
  return relativeFormat.format(-Math.round(r / length), unit);
}

export function formatDate(value: Timestamp): string {
  const ms = readTime(value);
  if (ms === null) return UNKNOWN;
  return new Date(ms).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function releaseYear(value: Timestamp): string | null {
  const ms = readTime(value);
  if (ms === null) return null;
  return String(new Date(ms).getUTCFullYear()).padStart(4, '0');
}

export function initials(text: string | null | undefined): string {
  if (!text) return '';
  return text
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => (Array.from(word)[0] ?? '').toUpperCase())
    .join('');
}
