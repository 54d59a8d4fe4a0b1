// A short log of recent errors for problem reports. Reports go to the server, so the
// sign-in token that image addresses carry is cut out of every line: the value after a
// token parameter, written as it stands or percent-encoded (once or twice, as an
// address inside another address is), and the value of every token the page was handed
// wherever it appears, as written or percent-encoded.

const LIMIT = 25;
const lines: string[] = [];

// "?token=" or "&token=", the separators and "=" as written or percent-encoded; its value
// runs to the next separator, written or percent-encoded, or to where an address ends.
const SEPARATOR = '(?:[?&;]|%(?:25)?(?:3F|26|3B))';
const EQUALS = '(?:=|%(?:25)?3D)';
const VALUE_CHAR = '(?:[^&#;\\s"\'<>)%]|%(?!(?:25)?(?:26|23|3B))[0-9A-F]{2})';
const TOKEN_PARAM = new RegExp(`(${SEPARATOR}token${EQUALS})${VALUE_CHAR}*`, 'gi');

// The tokens of the image addresses the page was handed, each with the pattern that finds
// it: every character as it stands or as its UTF-8 bytes percent-encoded (hexadecimal
// digits in either case), once or twice. A value this short is no session token, and
// cutting it out everywhere would leave little of a line: only the parameter rule holds.
const SHORTEST_KNOWN_TOKEN = 8;
const knownTokens = new Map<string, RegExp>();
const encoder = new TextEncoder();

function hexOf(byte: number): string {
  return [...byte.toString(16).padStart(2, '0')].map((d) => (/[a-f]/.test(d) ? `[${d}${d.toUpperCase()}]` : d)).join('');
}

function patternOf(token: string): RegExp {
  const characters = [...token].map((ch) => {
    const literal = ch.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
    const encoded = [...encoder.encode(ch)].map((b) => `%(?:25)?${hexOf(b)}`).join('');
    return `(?:${literal}|${encoded})`;
  });
  return new RegExp(characters.join(''), 'g');
}

function withoutTokens(text: string): string {
  let out = text.replace(TOKEN_PARAM, '$1');
  for (const pattern of knownTokens.values()) out = out.replace(pattern, '');
  return out;
}

/** From now on the token this image address carries is cut out of every line, earlier ones too. */
export function keepTokenOutOfDiagnostics(address: string): void {
  let token: string | null = null;
  try {
    token = new URL(address).searchParams.get('token');
  } catch {
    return;
  }
  if (token && token.length >= SHORTEST_KNOWN_TOKEN && !knownTokens.has(token)) knownTokens.set(token, patternOf(token));
}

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
  lines.push(`${new Date().toISOString()} ${withoutTokens(text)}`);
  while (lines.length > LIMIT) lines.shift();
}

/** The lines, oldest first; a token learned since a line was recorded is cut out of it too. */
export function readDiagnostics(): string[] {
  return lines.map(withoutTokens);
}

export function clearDiagnosticsForTests(): void {
  lines.length = 0;
  knownTokens.clear();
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
