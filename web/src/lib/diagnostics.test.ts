import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { clearDiagnosticsForTests, installDiagnostics, readDiagnostics, recordDiagnostic } from './diagnostics';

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

  it('cuts the value of every token parameter out of a line', () => {
    recordDiagnostic('GET https://a.example/m/1?token=s3cr3t failed; next /m/2?w=2&token=abc&x=1 and /m/3?token=');
    const [line] = readDiagnostics();
    expect(line).not.toContain('s3cr3t');
    expect(line).not.toContain('abc');
    expect(line).toContain('/m/1?token= failed');
    expect(line).toContain('/m/2?w=2&token=&x=1');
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
