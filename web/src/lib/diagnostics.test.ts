import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  clearDiagnosticsForTests,
  installDiagnostics,
  keepTokenOutOfDiagnostics,
  readDiagnostics,
  recordDiagnostic,
} from './diagnostics';

const LINE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z /;

describe('diagnostics log', () => {
  afterEach(() => clearDiagnosticsForTests());

  it('keeps the latest 25 lines, oldest first, each with its time', () => {
    for (let i = 1; i <= 26; i += 1) recordDiagnostic(`line ${i}`);
    const lines = readDiagnostics();
    expect(lines).toHaveLength(25);
    expect(lines[0]).toMatch(LINE);
    expect(lines[0]!.endsWith(' line 2')).toBe(true);
    expect(lines[24]!.endsWith(' line 26')).toBe(true);
  });

  // The page learns a token from the image addresses it is handed ("known"); any other
  // token is found by the parameter's name, as written or percent-encoded.
  const KNOWN = 'https://a.example/covers/1.svg?token=qmt_Ab%2B%2F%3D9x';
  const cases: Array<{ what: string; known?: string; line: string; gone: string[]; kept: string[] }> = [
    {
      what: 'a token parameter as written',
      line: 'GET https://a.example/m/1?token=s3cr3t failed; next /m/2?w=2&token=abc&x=1 and /m/3?token=',
      gone: ['s3cr3t', 'abc'],
      kept: ['/m/1?token= failed', '/m/2?w=2&token=&x=1', '/m/3?token='],
    },
    {
      what: 'an address percent-encoded inside another',
      line: 'open https%3A%2F%2Fa.example%2Fm%2F1%3Ftoken%3Ds3cr3t%26w%3D2 failed',
      gone: ['s3cr3t'],
      kept: ['%3Ftoken%3D', '%26w%3D2 failed'],
    },
    {
      what: 'an address percent-encoded in lower case, its token after another parameter',
      line: 'x=%2fm%3fw%3d2%26token%3ds3cr3t%23top',
      gone: ['s3cr3t'],
      kept: ['%26token%3d', '%23top'],
    },
    {
      what: 'an address percent-encoded twice',
      line: 'next=%252Fm%253Ftoken%253Ds3cr3t%2526w%253D2',
      gone: ['s3cr3t'],
      kept: ['%253Ftoken%253D', '%2526w%253D2'],
    },
    {
      what: 'a known token on its own',
      known: KNOWN,
      line: '{"message":"bad token qmt_Ab+/=9x"} at /m/qmt_Ab+/=9x/1',
      gone: ['qmt_Ab+/=9x'],
      kept: ['{"message":"bad token "}', ' at /m//1'],
    },
    {
      what: 'a known token percent-encoded, in either case, once or twice',
      known: KNOWN,
      line: 'a qmt_Ab%2B%2F%3D9x b qmt_Ab%2b%2f%3d9x c qmt_Ab%252B%252F%253D9x d',
      gone: ['qmt_Ab', '9x'],
      kept: ['a  b  c  d'],
    },
    {
      what: 'nothing else, when the value learned is too short to be a session token',
      known: 'https://a.example/m?token=t',
      line: 'the text at /m?token=t stays',
      gone: ['token=t'],
      kept: ['the text at /m?token= stays'],
    },
  ];
  it.each(cases)('cuts the token out of a line: $what', ({ known, line, gone, kept }) => {
    if (known) keepTokenOutOfDiagnostics(known);
    recordDiagnostic(line);
    const [kept0] = readDiagnostics();
    for (const text of gone) expect(kept0).not.toContain(text);
    for (const text of kept) expect(kept0).toContain(text);
  });

  it('cuts a token learned later out of the lines recorded before', () => {
    recordDiagnostic('failed: qmt_Ab+/=9x');
    keepTokenOutOfDiagnostics(KNOWN);
    expect(readDiagnostics()[0]).toMatch(/ failed: $/);
  });

  it('answers a copy that later lines do not change', () => {
    recordDiagnostic('one');
    const copy = readDiagnostics();
    recordDiagnostic('two');
    expect(copy).toHaveLength(1);
  });
});

describe('diagnostics capture', () => {
  const previous = vi.fn();
  beforeAll(() => {
    console.error = previous;
    installDiagnostics(window);
  });
  afterEach(() => clearDiagnosticsForTests());

  it('records console errors and still passes them on unchanged', () => {
    const err = new Error('boom');
    console.error('failed:', err, { code: 7 });
    expect(readDiagnostics()[0]).toMatch(/ failed: boom \{"code":7\}$/);
    expect(previous).toHaveBeenCalledWith('failed:', err, { code: 7 });
  });

  it('records uncaught errors with their place', () => {
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'x is undefined', error: new Error('x is undefined'), filename: 'app.js', lineno: 12 }),
    );
    expect(readDiagnostics()[0]).toMatch(/ uncaught: x is undefined \(app\.js:12\)$/);
  });

  it('records unhandled rejections by their reason', () => {
    const event = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(event, 'reason', { value: 'Not signed in' });
    window.dispatchEvent(event);
    expect(readDiagnostics()[0]).toMatch(/ unhandled rejection: Not signed in$/);
  });
});
