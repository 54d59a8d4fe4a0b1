import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// The front end's style sheets as the tests read them: the declarations of a
// rule by its selector, and the colours a declaration paints, so that a test
// measures what the window shows rather than copies of it.

const SRC = join(import.meta.dirname, '..');

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) => (entry.isDirectory() ? cssFiles(join(dir, entry.name)) : entry.name.endsWith('.css') ? [join(dir, entry.name)] : []))
    .sort();
}

let rules: Array<[string[], Record<string, string>]> | undefined;
const merged = new Map<string, Record<string, string>>();

/** Every rule of every sheet, the shared one first as the build joins them: [selectors, declarations]. */
function allRules(): Array<[string[], Record<string, string>]> {
  const shared = join(SRC, 'styles', 'index.css');
  const files = [shared, ...cssFiles(SRC).filter((file) => file !== shared)];
  rules ??= files.flatMap((file) =>
    [...readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selectors, body]) => [
      selectors!.split(',').map((s) => s.trim().replace(/\s+/g, ' ')),
      Object.fromEntries(
        body!
          .split(';')
          .map((d) => d.trim())
          .filter(Boolean)
          .map((d) => [d.slice(0, d.indexOf(':')).trim(), d.slice(d.indexOf(':') + 1).trim()]),
      ),
    ]),
  );
  return rules;
}

/**
 * The declarations the sheets give `selector`, a later rule over an earlier one; under
 * the light scheme also those of `[data-scheme="light"] selector` (`:root[…]` for the root).
 */
export function styleRule(selector: string, scheme: 'dark' | 'light' = 'dark'): Record<string, string> {
  const key = `${scheme} ${selector}`;
  const known = merged.get(key);
  if (known) return known;
  const named = (name: string) => allRules().filter(([selectors]) => selectors.includes(name));
  const light = selector === ':root' ? ':root[data-scheme="light"]' : `[data-scheme="light"] ${selector}`;
  const found = [...named(selector), ...(scheme === 'light' ? named(light) : [])];
  if (found.length === 0) throw new Error(`no rule names ${selector}`);
  const declarations: Record<string, string> = Object.assign({}, ...found.map(([, d]) => d));
  merged.set(key, declarations);
  return declarations;
}

/** A colour with its opacity, 0 to 1. */
export interface Paint {
  rgb: [number, number, number];
  alpha: number;
}

/** The arguments of a function call, split at its own commas. */
function argumentsOf(text: string): string[] {
  const inner = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < inner.length; i += 1) {
    if (inner[i] === '(') depth += 1;
    else if (inner[i] === ')') depth -= 1;
    else if (inner[i] === ',' && depth === 0) {
      out.push(inner.slice(start, i).trim());
      start = i + 1;
    }
  }
  return [...out, inner.slice(start).trim()];
}

/** Two paints mixed as CSS mixes them in sRGB: premultiplied by their opacity, `share` of the first. */
export function mixPaint(a: Paint, b: Paint, share: number): Paint {
  const alpha = a.alpha * share + b.alpha * (1 - share);
  if (alpha === 0) return { rgb: [0, 0, 0], alpha: 0 };
  const rgb = a.rgb.map((c, i) => (c * a.alpha * share + b.rgb[i]! * b.alpha * (1 - share)) / alpha) as Paint['rgb'];
  return { rgb, alpha };
}

/**
 * The paint of a colour value: "#rgb", "#rrggbb", "#rrggbbaa", "white", "transparent",
 * `var(--name)` looked up in `variables`, and `color-mix(in srgb, …)`.
 */
export function paintOf(value: string, variables: Readonly<Record<string, string>>): Paint {
  const text = value.trim();
  const variable = /^var\((--[\w-]+)\s*(?:,(.*))?\)$/.exec(text);
  if (variable) {
    const next = variables[variable[1]!] ?? variable[2];
    if (next === undefined) throw new Error(`${variable[1]} is not declared`);
    return paintOf(next, variables);
  }
  if (text === 'transparent') return { rgb: [0, 0, 0], alpha: 0 };
  if (text === 'white') return { rgb: [255, 255, 255], alpha: 1 };
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text)?.[1];
  if (hex) {
    const full = hex.length === 3 ? [...hex].map((c) => c + c).join('') : hex;
    const at = (i: number) => parseInt(full.slice(i, i + 2), 16);
    return { rgb: [at(0), at(2), at(4)], alpha: full.length === 8 ? at(6) / 255 : 1 };
  }
  if (text.startsWith('color-mix(')) {
    const [space, first, second] = argumentsOf(text);
    if (space !== 'in srgb' || !first || !second) throw new Error(`cannot mix ${text}`);
    const share = (part: string) => /\s(\d+(?:\.\d+)?)%$/.exec(part);
    const given = share(first);
    const colour = (part: string) => paintOf(part.replace(/\s\d+(?:\.\d+)?%$/, ''), variables);
    return mixPaint(colour(first), colour(second), given ? Number(given[1]) / 100 : 0.5);
  }
  throw new Error(`cannot read the colour ${text}`);
}

/** `paint` laid over an opaque `ground`, as "#rrggbb". */
export function paintOnto(paint: Paint, ground: string): string {
  const under = paintOf(ground, {}).rgb;
  return `#${paint.rgb
    .map((c, i) => Math.round(c * paint.alpha + under[i]! * (1 - paint.alpha)).toString(16).padStart(2, '0'))
    .join('')}`;
}

/**
 * Every colour a background value shows: a plain colour, or the colours of a linear
 * gradient at its stops and at tenths of the way between each two, where the browser
 * mixes them as `mixPaint` does.
 */
export function backgroundPaints(value: string, variables: Readonly<Record<string, string>>): Paint[] {
  if (!value.startsWith('linear-gradient(')) return [paintOf(value, variables)];
  const parts = argumentsOf(value);
  const direction = /^(to |-?\d)/.test(parts[0]!) ? 1 : 0;
  const stops = parts.slice(direction).map((stop) => paintOf(stop.replace(/(\s+-?\d+(?:\.\d+)?%)+$/, ''), variables));
  return stops.flatMap((stop, i) => {
    const next = stops[i + 1];
    if (!next) return [stop];
    return Array.from({ length: 10 }, (_, step) => mixPaint(next, stop, step / 10));
  });
}
