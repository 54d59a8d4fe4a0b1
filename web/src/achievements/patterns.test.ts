import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearDiagnosticsForTests, readDiagnostics } from '../lib/diagnostics';
import { takeByPattern } from './evaluate';
import { PATTERN_LIMIT_MS, createPatternRunner, servePatterns, type PatternWorker } from './patterns';

type Request = { id: number; pattern: string; text: string };

/** A worker in this thread; a pattern named "HANG" never answers, as a runaway one would not. */
class FakeWorker implements PatternWorker {
  onmessage: PatternWorker['onmessage'] = null;
  onerror: PatternWorker['onerror'] = null;
  terminated = false;
  readonly seen: string[] = [];

  constructor() {
    queueMicrotask(() => this.onmessage?.({ data: { ready: true } } as MessageEvent));
  }

  postMessage({ id, pattern, text }: Request): void {
    this.seen.push(pattern);
    if (pattern === 'HANG') return;
    queueMicrotask(() => this.onmessage?.({ data: { id, found: takeByPattern(pattern, text) } } as MessageEvent));
  }

  terminate(): void {
    this.terminated = true;
  }
}

afterEach(() => {
  vi.useRealTimers();
  clearDiagnosticsForTests();
});

describe('pattern runner', () => {
  it('answers what the worker takes, one worker for a run of patterns', async () => {
    const workers: FakeWorker[] = [];
    const runner = createPatternRunner(() => {
      workers.push(new FakeWorker());
      return workers[workers.length - 1]!;
    });
    expect(await runner.take('Level (\\d+)', 'Level 7')).toBe('7');
    expect(await runner.take('nothing', 'Level 7')).toBeNull();
    expect(workers).toHaveLength(1);
    runner.close();
    expect(workers[0]!.terminated).toBe(true);
  });

  it('abandons a pattern over its time limit, notes it, and goes on with a fresh worker', async () => {
    vi.useFakeTimers();
    const workers: FakeWorker[] = [];
    const runner = createPatternRunner(() => {
      workers.push(new FakeWorker());
      return workers[workers.length - 1]!;
    });
    const hung = runner.take('HANG', '8 MiB of text');
    let settled = false;
    void hung.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(PATTERN_LIMIT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await hung).toBeNull();
    expect(workers[0]!.terminated).toBe(true);
    expect(readDiagnostics().join('\n')).toContain('achievement rule abandoned after 3000 ms: the pattern "HANG"');

    expect(await runner.take('(\\d+)', 'Level 8')).toBe('8');
    expect(workers).toHaveLength(2);
  });

  it('takes nothing when no worker can start', async () => {
    const spawn = vi.fn((): PatternWorker => {
      throw new Error('refused by the policy');
    });
    const runner = createPatternRunner(spawn);
    expect(await runner.take('(\\d+)', '1')).toBeNull();
    expect(await runner.take('(\\d+)', '2')).toBeNull();
    expect(spawn).toHaveBeenCalledTimes(1);
    expect(readDiagnostics().join('\n')).toContain('achievement patterns cannot run: refused by the policy');
  });

  it('serves requests in a worker scope', () => {
    const posted: unknown[] = [];
    vi.stubGlobal('postMessage', (message: unknown) => posted.push(message));
    servePatterns();
    const handler = (globalThis as unknown as { onmessage: (event: { data: Request }) => void }).onmessage;
    handler({ data: { id: 4, pattern: 'x=(\\d)', text: 'x=5' } });
    expect(posted).toEqual([{ ready: true }, { id: 4, found: '5' }]);
    vi.unstubAllGlobals();
    (globalThis as unknown as { onmessage: null }).onmessage = null;
  });
});
