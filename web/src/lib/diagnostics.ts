// A short log of recent errors for problem reports. Reports go to the
// server, so sign-in tokens carried in image addresses are cut out of every
// line before it is kept.

const LIMIT = 25;
const lines: string[] = [];

const TOKEN_PARAM = /([?&]token=)[^&#\s"'<>)]*/gi;

function describe(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

export function recordDiagnostic(text: string): void {
  lines.push(`${new Date().toISOString()} ${text.replace(TOKEN_PARAM, '$1')}`);
  while (lines.length > LIMIT) lines.shift();
}

export function readDiagnostics(): string[] {
  return [...lines];
}

export function clearDiagnosticsForTests(): void {
  lines.length = 0;
}

let installed = false;

/** Records console errors, uncaught errors and unhandled rejections. */
export function installDiagnostics(target: Window = window): void {
  if (installed) return;
  installed = true;
  const previous = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    recordDiagnostic(args.map(describe).join(' '));
    previous(...args);
  };
  target.addEventListener('error', (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message;
    recordDiagnostic(`uncaught: ${message} (${event.filename}:${event.lineno})`);
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    recordDiagnostic(`unhandled rejection: ${describe(event.reason)}`);
  });
}
