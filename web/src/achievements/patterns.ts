// Regular expressions of the operator's rules run in a worker with a time
// limit: a file of up to 8 MiB and a pattern that backtracks without end
// would otherwise freeze the window. The page ships one script, so the worker
// is that same script: started in a worker scope, it serves patterns instead
// of drawing the page (see main.tsx).
import { recordDiagnostic } from '../lib/diagnostics';
import { takeByPattern, type PatternTaker } from './evaluate';

/** How long one pattern may run before it is abandoned. */
export const PATTERN_LIMIT_MS = 3_000;
/** How long the worker may take to start. */
export const WORKER_START_LIMIT_MS = 15_000;

interface PatternRequest {
  id: number;
  pattern: string;
  text: string;
}

type WorkerMessage = { ready: true } | { id: number; found: string | null };

/** What the runner needs of a worker; the page's Worker has it. */
export interface PatternWorker {
  postMessage(message: PatternRequest): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<WorkerMessage>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

export function inWorkerScope(): boolean {
  const scope = globalThis as { WorkerGlobalScope?: abstract new () => unknown };
  return typeof scope.WorkerGlobalScope === 'function' && globalThis instanceof scope.WorkerGlobalScope;
}

/** The worker's side: answers each request with what the pattern takes. */
export function servePatterns(): void {
  const scope = globalThis as unknown as {
    onmessage: ((event: MessageEvent<PatternRequest>) => void) | null;
    postMessage(message: WorkerMessage): void;
  };
  scope.onmessage = (event) => {
    const { id, pattern, text } = event.data;
    scope.postMessage({ id, found: takeByPattern(pattern, text) });
  };
  scope.postMessage({ ready: true });
}

export function spawnPatternWorker(): PatternWorker {
  return new Worker(import.meta.url, { type: 'module', name: 'achievement-patterns' }) as unknown as PatternWorker;
}

export interface PatternRunner {
  take: PatternTaker;
  close(): void;
}

/**
 * Runs patterns one after the other in one worker. A pattern over its limit
 * is abandoned with its worker (the next pattern gets a fresh one) and takes
 * nothing; so does every pattern when no worker can start.
 */
export function createPatternRunner(
  spawn: () => PatternWorker = spawnPatternWorker,
  limitMs = PATTERN_LIMIT_MS,
): PatternRunner {
  let worker: PatternWorker | null = null;
  let started: Promise<boolean> | null = null;
  let unavailable = false;
  let nextId = 1;
  let waiting: ((message: WorkerMessage | null) => void) | null = null;

  const drop = () => {
    worker?.terminate();
    worker = null;
    started = null;
    const pending = waiting;
    waiting = null;
    pending?.(null);
  };

  const next = (limit: number) =>
    new Promise<WorkerMessage | null>((resolve) => {
      const timer = setTimeout(() => {
        if (waiting !== settle) return;
        waiting = null;
        resolve(null);
      }, limit);
      const settle = (message: WorkerMessage | null) => {
        clearTimeout(timer);
        resolve(message);
      };
      waiting = settle;
    });

  const start = (): Promise<boolean> => {
    try {
      worker = spawn();
    } catch (error) {
      recordDiagnostic(`achievement patterns cannot run: ${error instanceof Error ? error.message : String(error)}`);
      unavailable = true;
      return Promise.resolve(false);
    }
    worker.onmessage = (event) => {
      const pending = waiting;
      waiting = null;
      pending?.(event.data);
    };
    worker.onerror = () => {
      recordDiagnostic('achievement patterns: the worker failed');
      drop();
    };
    return next(WORKER_START_LIMIT_MS).then((message) => {
      if (message && 'ready' in message) return true;
      if (worker) recordDiagnostic('achievement patterns: the worker did not start');
      // Not again for this play: every further pattern would wait as long.
      unavailable = true;
      drop();
      return false;
    });
  };

  const take: PatternTaker = async (pattern, text) => {
    if (unavailable) return null;
    started ??= start();
    if (!(await started) || !worker) return null;
    const id = nextId++;
    const answer = next(limitMs);
    worker.postMessage({ id, pattern, text });
    const message = await answer;
    if (message && 'id' in message && message.id === id) return message.found;
    if (!message && worker) {
      recordDiagnostic(`achievement rule abandoned after ${limitMs} ms: the pattern ${JSON.stringify(pattern)}`);
      drop();
    }
    return null;
  };

  return { take, close: drop };
}
