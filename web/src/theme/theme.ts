import type { CSSProperties } from 'react';
import {
  DEFAULT_THEME_PRESET,
  isThemePresetId,
  themePresets,
  type ThemeTokens,
} from '../shared/presets';
import type { Settings } from '../lib/types';

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

export const isHexColor = (value: unknown): value is string => typeof value === 'string' && HEX_COLOR.test(value);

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

export function applyTheme(tokens: ThemeTokens, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of themeVariables(tokens)) root.style.setProperty(name, value);
  root.style.setProperty('color-scheme', tokens.scheme);
  root.setAttribute('data-scheme', tokens.scheme);
}

export function themePreviewStyle(tokens: ThemeTokens): CSSProperties {
  const style: Record<string, string> = Object.fromEntries(themeVariables(tokens));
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
