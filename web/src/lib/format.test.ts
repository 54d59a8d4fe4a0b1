import { describe, expect, it } from 'vitest';
import {
  countOf,
  errorText,
  formatBytes,
  formatDate,
  formatPlayTime,
  formatRate,
  formatRelativeTime,
  formatTimeLeft,
  initials,
  queryString,
  releaseYear,
} from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
    [0.4, '0 B'],
  ])('%s bytes is %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('takes a precision', () => {
    expect(formatBytes(1536, 2)).toBe('1.50 KB');
  });
});

describe('rates and time left', () => {
  it.each([
    [0, '—'],
    [-1, '—'],
    [1536, '1.5 KB/s'],
  ])('formatRate(%s) is %s', (rate, text) => expect(formatRate(rate)).toBe(text));

  it.each([
    [59.4, 1, '59s'],
    [3599, 1, '60m'],
    [3661, 1, '1h 1m'],
    [0, 1, '—'],
    [100, 0, '—'],
  ])('%s bytes at %s B/s is %s', (bytes, rate, text) => expect(formatTimeLeft(bytes, rate)).toBe(text));
});

describe('countOf', () => {
  it.each([
    [0, 'game', undefined, '0 games'],
    [1, 'game', undefined, '1 game'],
    [2, 'file', undefined, '2 files'],
    [12345, 'game', undefined, `${(12345).toLocaleString()} games`],
    [1, 'game in common', 'games in common', '1 game in common'],
    [4, 'game in common', 'games in common', '4 games in common'],
  ])('%i of %s (%s) reads %s', (n, one, many, text) => expect(countOf(n, one, many)).toBe(text));
});

describe('formatPlayTime', () => {
  it.each([
    [0, 'Never played'],
    [Number.NaN, 'Never played'],
    [59, 'Under a minute'],
    [60, '1 minute'],
    [89, '1 minute'],
    [90, '2 minutes'],
    [3599, '60 minutes'],
    [3600, '1.0 hours'],
    [5400, '1.5 hours'],
    [36_000, '10 hours'],
  ])('%s seconds is %s', (seconds, text) => expect(formatPlayTime(seconds)).toBe(text));
});

describe('formatRelativeTime', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

  it.each([
    ['a time 30 s ahead', ago(-30), 'Just now'],
    ['59 s ago', ago(59), 'Just now'],
    ['3,599 s ago', ago(3599), '60 minutes ago'],
    ['59 hours ago', ago(59 * 3600), '59 hours ago'],
    ['61 hours ago', ago(61 * 3600), '3 days ago'],
    ['24 hours ago', ago(86_400), '24 hours ago'],
    ['90 days ago', ago(90 * 86_400), '13 weeks ago'],
    ['500 days ago', ago(500 * 86_400), '16 months ago'],
    ['six years ago', ago(6 * 31_557_600), '6 years ago'],
    ['unreadable text', 'not a time', 'Never'],
    ['nothing', null, 'Never'],
  ])('%s reads %s', (_label, value, text) => {
    expect(formatRelativeTime(value, now)).toBe(text);
  });
});

describe('dates, initials, errors and query strings', () => {
  it('formats dates and years, and marks unreadable ones', () => {
    expect(formatDate('2004-11-16T00:00:00Z')).toMatch(/2004/);
    expect(formatDate('garbage')).toBe('—');
    expect(formatDate(undefined)).toBe('—');
    expect(releaseYear('2004-11-16')).toBe('2004');
    expect(releaseYear('garbage')).toBeNull();
  });

  it.each([
    ['ada lovelace byron', 'AL'],
    ['  solo  ', 'S'],
    ['', ''],
    ['   ', ''],
  ])('initials(%j) is %j', (text, expected) => expect(initials(text)).toBe(expected));

  it.each([
    ['Not signed in', 'Not signed in'],
    [new Error('Network error: timed out'), 'Network error: timed out'],
    [42, 'Something went wrong.'],
    [undefined, 'Something went wrong.'],
  ])('errorText(%j)', (failure, text) => expect(errorText(failure)).toBe(text));

  it('leaves out empty fields and form-encodes the rest', () => {
    expect(queryString({ a: '', b: false, c: 0, d: null })).toBe('?c=0');
    expect(queryString({ a: '', b: undefined })).toBe('');
    expect(queryString({ q: 'half life & co', on: true })).toBe('?q=half+life+%26+co&on=true');
  });
});
