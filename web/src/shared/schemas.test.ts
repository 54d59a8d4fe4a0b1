import { describe, expect, it } from 'vitest';
import { checkBody, importMatchBody, problemReportBody, profilePatchBody } from './schemas';

const report = { title: 'Stalls', body: 'At 90%', severity: 'broken', gameId: null, clientVersion: '0.9.0', platform: null, diagnostics: null } as const;

describe('request-body schemas', () => {
  it.each([
    ['a display name of blanks', { displayName: '   ' }, 'A display name has 1 to 48 characters.'],
    ['a country of three letters', { country: 'DEU' }, 'A country has at most 2 characters.'],
    ['an ftp link', { links: [{ label: 'Files', url: 'ftp://x.example' }] }, 'A link has to start with http:// or https://'],
    ['six links', { links: Array.from({ length: 6 }, (_, i) => ({ label: `L${i}`, url: 'https://x.example' })) }, 'A profile has at most 5 links.'],
    ['a colour without its #', { accentColor: '7c5cff' }, 'A colour is "#" and six hexadecimal digits.'],
  ])('refuses %s with its own words', (_name, body, message) => {
    expect(checkBody(profilePatchBody, body as never)).toEqual({ ok: false, message });
  });

  it('passes a body within the limits on unchanged, blanks and letter case of the address included', () => {
    const body = { displayName: ' Ann ', links: [{ label: 'Blog', url: 'HTTPS://blog.example' }], bio: null };
    expect(checkBody(profilePatchBody, body)).toEqual({ ok: true, body });
    expect(checkBody(problemReportBody, report)).toEqual({ ok: true, body: report });
  });

  it('holds the server\'s limits of a report and of a match request', () => {
    expect(checkBody(problemReportBody, { ...report, title: ' ab ' })).toEqual({ ok: false, message: 'Give the problem a title of 3 to 160 characters.' });
    expect(checkBody(problemReportBody, { ...report, diagnostics: 'x'.repeat(8001) }).ok).toBe(false);
    expect(checkBody(importMatchBody, { names: [] }).ok).toBe(false);
    expect(checkBody(importMatchBody, { names: Array(201).fill('a') }).ok).toBe(false);
  });
});
