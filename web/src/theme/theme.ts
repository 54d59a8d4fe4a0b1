import type { CSSProperties } from 'react';
import {
  DEFAULT_THEME_PRESET,
  isThemePresetId,
  themePresets,
  type ThemeTokens,
} from '../shared/presets';
import { isHexColor } from '../lib/answers';
import type { Settings } from '../lib/types';

export const midnightTokens = (): ThemeTokens => ({ ...themePresets[DEFAULT_THEME_PRESET].tokens });

/** Mixes a colour towards white (amount >= 0) or black (amount < 0). */
export function shadeHex(color: string, amount: number): string {
  const target = amount >= 0 ? 255 : 0;
  const weight = Math.abs(amount);
  let out = '#';
  for (let i = 1; i < 7; i += 2) {
    const c = parseInt(color.slice(i, i + 2), 16);
    // Math.round rounds halves up, as the derivation asks.
    const mixed = Math.min(255, Math.max(0, Math.round(c + (target - c) * weight)));
    out += mixed.toString(16).padStart(2, '0');
  }
  return out;
}

export function resolveThemeTokens(presetId: string | null | undefined, accent: string | null | undefined): ThemeTokens {
  const preset = isThemePresetId(presetId) ? themePresets[presetId] : themePresets[DEFAULT_THEME_PRESET];
  const tokens = { ...preset.tokens };
  if (isHexColor(accent)) {
    tokens.accent500 = accent;
    tokens.accent400 = shadeHex(accent, 0.22);
    tokens.accent600 = shadeHex(accent, -0.18);
    tokens.accent700 = shadeHex(accent, -0.34);
  }
  return tokens;
}

type ColorField = Exclude<keyof ThemeTokens, 'scheme'>;

const VARIABLES: ReadonlyArray<[string, ColorField]> = [
  ['--ink-950', 'ink950'],
  ['--ink-900', 'ink900'],
  ['--ink-850', 'ink850'],
  ['--ink-800', 'ink800'],
  ['--ink-700', 'ink700'],
  ['--ink-600', 'ink600'],
  ['--ink-500', 'ink500'],
  ['--ink-400', 'ink400'],
  ['--ink-300', 'ink300'],
  ['--ink-200', 'ink200'],
  ['--ink-100', 'ink100'],
  ['--moor-400', 'accent400'],
  ['--moor-500', 'accent500'],
  ['--moor-600', 'accent600'],
  ['--moor-700', 'accent700'],
  ['--violet', 'highlight'],
];

export function themeVariables(tokens: ThemeTokens): Array<[string, string]> {
  return VARIABLES.map(([name, field]) => [name, tokens[field]]);
}

// ---- tones derived for text ----

const channels = (color: string) => [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));

/** The relative luminance of a colour, as WCAG measures contrast by it. */
function luminance(color: string): number {
  const [r, g, b] = channels(color).map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** WCAG's contrast ratio of two colours, 1 to 21. */
function contrastRatio(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

/** `top` laid over `ground` with the opacity `alpha` (0 to 1): what a tint or color-mix() shows. */
function mixHex(top: string, alpha: number, ground: string): string {
  const under = channels(ground);
  return `#${channels(top)
    .map((c, i) => Math.round(c * alpha + under[i]! * (1 - alpha)).toString(16).padStart(2, '0'))
    .join('')}`;
}

/** Small text reads at 4.5:1; the rest is room for the browser's own rounding of mixed colours. */
const READABLE = 4.6;

/**
 * The tone of `color`, moved towards white or black as little as it takes, that reads
 * against every one of `grounds`, with the fiftieths it moved: the colour itself when it
 * already does. Where no tone does (a server theme's own surfaces may be anything) the
 * most readable one, and `reads` false.
 */
function toneFor(color: string, grounds: readonly string[], towards: 'white' | 'black') {
  const worst = (tone: string) => Math.min(...grounds.map((ground) => contrastRatio(tone, ground)));
  let best = { tone: color, steps: 0, reads: false };
  for (let steps = 0; steps <= 50; steps += 1) {
    const tone = shadeHex(color, (towards === 'white' ? steps : -steps) / 50);
    if (worst(tone) >= READABLE) return { tone, steps, reads: true };
    if (worst(tone) > worst(best.tone)) best = { tone, steps, reads: false };
  }
  return best;
}

const readableTone = (color: string, grounds: readonly string[], towards: 'white' | 'black') =>
  toneFor(color, grounds, towards).tone;

/** The colours a gradient from `start` to `end` shows, as the browser mixes them: in sRGB, here in tenths. */
function gradientColours(start: string, end: string): string[] {
  return Array.from({ length: 11 }, (_, i) => mixHex(end, i / 10, start));
}

interface PrimaryButton {
  label: string;
  start: string;
  end: string;
  /** How far, in fiftieths, the ends moved from the accent and the highlight. */
  moved: number;
}

/**
 * The primary button's gradient (the accent into the highlight) under `label`: each end
 * moved towards `towards` as little as it takes for the label to read against every
 * colour between them, and both further where the mix between them is what fails (a mix
 * of two hues can be darker than either). None where no such gradient reads.
 */
function primaryUnder(tokens: ThemeTokens, label: string, towards: 'white' | 'black'): PrimaryButton | null {
  const start = toneFor(tokens.accent500, [label], towards);
  const end = toneFor(tokens.highlight, [label], towards);
  if (!start.reads || !end.reads) return null;
  const sign = towards === 'white' ? 1 : -1;
  for (let more = 0; more <= 50; more += 1) {
    const button = {
      label,
      start: shadeHex(tokens.accent500, (sign * Math.min(50, start.steps + more)) / 50),
      end: shadeHex(tokens.highlight, (sign * Math.min(50, end.steps + more)) / 50),
      moved: start.steps + end.steps + 2 * more,
    };
    if (gradientColours(button.start, button.end).every((ground) => contrastRatio(label, ground) >= READABLE)) return button;
  }
  return null;
}

/**
 * The primary button keeps the member's accent where a label reads on it: white, or the
 * theme's darkest ink, whichever leaves the gradient nearer to what it was (white when
 * both leave it alone). White always finds one, at worst on black.
 */
function primaryButton(tokens: ThemeTokens): PrimaryButton {
  const white = primaryUnder(tokens, '#ffffff', 'black')!;
  const dark = primaryUnder(tokens, tokens.scheme === 'light' ? tokens.ink100 : tokens.ink950, 'white');
  return dark && dark.moved < white.moved ? dark : white;
}

/**
 * What the style sheet lays under text in the accent's tone: the surfaces, each also
 * under the accent's own tint (at most 18%: picked chips and votes) and under the two
 * fixed tints of information badges and of the active navigation item.
 */
function accentTextGrounds(tokens: ThemeTokens): string[] {
  const tints: Array<[string, number]> = [
    [tokens.accent500, 0.18],
    tokens.scheme === 'light' ? ['#0a76ad', 0x1f / 255] : ['#2bb7f5', 0x24 / 255],
    ['#62d0ff', 0x29 / 255],
  ];
  return [tokens.ink950, tokens.ink900, tokens.ink850, tokens.ink800].flatMap((surface) => [
    surface,
    ...tints.map(([tint, alpha]) => mixHex(tint, alpha, surface)),
  ]);
}

/** The featured banner's shading at its text: the theme's deepest surface, or fixed dark under a light theme. */
const BANNER_SHADE_LIGHT = '#0c0e14';

/**
 * Tones the style sheet uses where the accent meets text, derived from the accent and the
 * theme, since a member may pick any colour as the accent: `--moor-text` for text in the
 * accent's tone on the theme's surfaces, `--moor-text-on-shade` for it on the featured
 * banner's dark shading, `--moor-fill` for a solid fill under white text (the counts), and
 * the primary button's `--primary-label` over its gradient from `--primary-start` to
 * `--primary-end`.
 */
export function accentTextVariables(tokens: ThemeTokens): Array<[string, string]> {
  const light = tokens.scheme === 'light';
  const primary = primaryButton(tokens);
  return [
    ['--moor-text', readableTone(tokens.accent400, accentTextGrounds(tokens), light ? 'black' : 'white')],
    ['--moor-text-on-shade', readableTone(tokens.accent400, [light ? BANNER_SHADE_LIGHT : tokens.ink950], 'white')],
    ['--moor-fill', readableTone(shadeHex(tokens.accent500, -0.4), ['#ffffff'], 'black')],
    ['--primary-label', primary.label],
    ['--primary-start', primary.start],
    ['--primary-end', primary.end],
  ];
}

export function applyTheme(tokens: ThemeTokens, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of [...themeVariables(tokens), ...accentTextVariables(tokens)]) root.style.setProperty(name, value);
  root.style.setProperty('color-scheme', tokens.scheme);
  root.setAttribute('data-scheme', tokens.scheme);
}

export function themePreviewStyle(tokens: ThemeTokens): CSSProperties {
  const style: Record<string, string> = Object.fromEntries([...themeVariables(tokens), ...accentTextVariables(tokens)]);
  style.colorScheme = tokens.scheme;
  return style as CSSProperties;
}

/**
 * The server's tokens come over the network: each colour must be "#" and six
 * hexadecimal digits and the scheme dark or light, or that field keeps
 * midnight's value. Nothing else reaches the inline style.
 */
export function checkServerTokens(candidate: unknown): ThemeTokens {
  const fallback = midnightTokens();
  if (!candidate || typeof candidate !== 'object') return fallback;
  const given = candidate as Record<string, unknown>;
  const out = { ...fallback };
  for (const [, field] of VARIABLES) {
    const value = given[field];
    if (isHexColor(value)) out[field] = value;
  }
  if (given.scheme === 'dark' || given.scheme === 'light') out.scheme = given.scheme;
  return out;
}

export function selectTheme(
  settings: Pick<Settings, 'themePreset' | 'themeAccent'> | null | undefined,
  serverTokens: unknown,
): ThemeTokens {
  if (settings && isThemePresetId(settings.themePreset)) {
    return resolveThemeTokens(settings.themePreset, settings.themeAccent);
  }
  if (serverTokens !== null && serverTokens !== undefined) return checkServerTokens(serverTokens);
  return midnightTokens();
}
