import { describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor } from '@testing-library/react';
import { useQuery } from '@tanstack/react-query';
import {
  accentTextVariables, applyTheme, resolveThemeTokens, selectTheme, shadeHex, themePreviewStyle, themeVariables,
} from './theme';
import { useAppliedTheme } from './useAppliedTheme';
import { settingsQuery } from '../lib/queries';
import { themePresetOrder, themePresets, type ThemeTokens } from '../shared/presets';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import { backgroundPaints, paintOf, paintOnto, styleRule } from '../test/styleSheet';

const root = () => document.documentElement;
const prop = (name: string) => root().style.getPropertyValue(name);

describe('shadeHex and the accent family', () => {
  it.each([
    ['#808080', '#9c9c9c', '#696969', '#545454'],
    ['#2bb7f5', '#5ac7f7', '#2396c9', '#1c79a2'],
    ['#ff0000', '#ff3838', '#d10000', '#a80000'],
    ['#ffffff', '#ffffff', '#d1d1d1', '#a8a8a8'],
  ])('%s gives %s, %s and %s', (accent, a400, a600, a700) => {
    expect(shadeHex(accent, 0.22)).toBe(a400);
    expect(shadeHex(accent, -0.18)).toBe(a600);
    expect(shadeHex(accent, -0.34)).toBe(a700);
    const tokens = resolveThemeTokens('slate', accent);
    expect([tokens.accent400, tokens.accent500, tokens.accent600, tokens.accent700]).toEqual([a400, accent, a600, a700]);
    expect(tokens.ink950).toBe(themePresets.slate.tokens.ink950);
  });

  it('keeps the accent as stored and answers lower case for the derived steps', () => {
    const tokens = resolveThemeTokens('carbon', '#FF0000');
    expect(tokens.accent500).toBe('#FF0000');
    expect(tokens.accent400).toBe('#ff3838');
  });

  it('ignores a malformed accent and an unknown preset', () => {
    expect(resolveThemeTokens('carbon', 'red')).toEqual(themePresets.carbon.tokens);
    expect(resolveThemeTokens('nope', null)).toEqual(themePresets.midnight.tokens);
  });
});

describe('selectTheme', () => {
  const server = { ...themePresets.ember.tokens, accent500: '#123456' };
  it.each([
    ['a chosen preset', { themePreset: 'nebula', themeAccent: null }, undefined, themePresets.nebula.tokens],
    ['a preset over the server theme', { themePreset: 'moss', themeAccent: null }, server, themePresets.moss.tokens],
    ['no preset, so the accent is ignored', { themePreset: null, themeAccent: '#ff0000' }, undefined, themePresets.midnight.tokens],
    ['no preset, the server theme', { themePreset: null, themeAccent: null }, server, server],
    ['an unknown preset, the server theme', { themePreset: 'neon', themeAccent: null }, server, server],
    ['nothing at all', undefined, undefined, themePresets.midnight.tokens],
  ])('%s', (_label, settings, serverTokens, expected) => {
    expect(selectTheme(settings, serverTokens)).toEqual(expected);
  });

  it('puts midnight in place of every server value that is not a plain colour or scheme', () => {
    const tokens = selectTheme(null, { ...server, ink900: 'red;background:url(x)', accent400: '#12345', scheme: 'sepia' });
    expect(tokens.ink900).toBe(themePresets.midnight.tokens.ink900);
    expect(tokens.accent400).toBe(themePresets.midnight.tokens.accent400);
    expect(tokens.scheme).toBe('dark');
    expect(tokens.accent500).toBe('#123456');
  });

  it('has ten presets in display order', () => {
    expect(themePresetOrder).toHaveLength(10);
    for (const id of themePresetOrder) expect(themePresets[id].id).toBe(id);
  });
});

describe('applying a theme', () => {
  it('writes the sixteen colour properties, the six tones derived for text, the colour scheme and the data-scheme attribute', () => {
    const tokens = themePresets.daylight.tokens;
    applyTheme(tokens);
    const written = Array.from(root().style).filter((name) => name.startsWith('--'));
    expect(written).toHaveLength(22);
    expect(prop('--ink-950')).toBe('#eef1f5');
    expect(prop('--moor-700')).toBe('#05445f');
    expect(prop('--violet')).toBe('#6d4aff');
    expect(written.slice(16)).toEqual([
      '--moor-text',
      '--moor-text-on-shade',
      '--moor-fill',
      '--primary-label',
      '--primary-start',
      '--primary-end',
    ]);
    expect(prop('color-scheme')).toBe('light');
    expect(root().getAttribute('data-scheme')).toBe('light');
  });

  it('gives a preview style of the same variables plus the scheme', () => {
    const style = themePreviewStyle(themePresets.nebula.tokens) as Record<string, string>;
    expect(Object.keys(style)).toHaveLength(23);
    expect(style['--moor-500']).toBe('#e048b4');
    expect(style['--moor-text']).toBe(accentTextVariables(themePresets.nebula.tokens)[0]![1]);
    expect(style.colorScheme).toBe('dark');
    expect(themeVariables(themePresets.nebula.tokens)[0]).toEqual(['--ink-950', '#0a0713']);
  });
});

// WCAG's measures, written here apart from the theme's own so that they check it.
const rgbOf = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const lum = (hex: string) => {
  const [r, g, b] = rgbOf(hex).map((c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
};
const contrast = (a: string, b: string) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
const surfaces = (t: ThemeTokens) => [t.ink950, t.ink900, t.ink850, t.ink800];

/** The custom properties a rule sees under a theme: the style sheet's own for its scheme, then the theme's. */
function sheetVariables(t: ThemeTokens): Record<string, string> {
  return { ...styleRule(':root', t.scheme), ...Object.fromEntries([...themeVariables(t), ...accentTextVariables(t)]) };
}

/** The colour a rule gives its text, which must be opaque to be measured. */
function textColour(selector: string, t: ThemeTokens, variables: Record<string, string>): string {
  const paint = paintOf(styleRule(selector, t.scheme).color!, variables);
  if (paint.alpha !== 1) throw new Error(`the text of ${selector} is not opaque`);
  return paintOnto(paint, '#000000');
}

/** What a rule's background shows: each colour it paints, laid over each surface where it lets them through. */
function backgroundColours(selector: string, t: ThemeTokens, variables: Record<string, string>): string[] {
  const paints = backgroundPaints(styleRule(selector, t.scheme).background!, variables);
  return paints.flatMap((paint) => (paint.alpha === 1 ? [paintOnto(paint, '#000000')] : surfaces(t).map((s) => paintOnto(paint, s))));
}

/**
 * Every text that the accent colours, or that sits on a fill made of it: what it is, the
 * rule that colours the text and the rule whose background lies under it (none: the
 * surfaces themselves).
 */
const ACCENT_TEXTS: ReadonlyArray<[string, string, string | null]> = [
  ['accent text on the surfaces', '.brand', null],
  ['capability badges', '.capability.on', '.capability.on'],
  ['a backed request', '.request-vote.active', '.request-vote.active'],
  ['information badges', '.badge.info', '.badge.info'],
  ['the New of an unread notification', '.notif-new', '.notif.unread'],
  ['a count on its fill', '.pill', '.pill'],
  ['the picked segment', '.segment.active', '.segment.active'],
  ['an own message', 'body', '.message-row.mine .message-bubble'],
  ["an own message's secondary text", '.message-row.mine .message-bubble .muted', '.message-row.mine .message-bubble'],
  ["a primary button's label", '.btn-primary', '.btn-primary'],
  ["a primary button's label under the pointer", '.btn-primary', '.btn-primary:hover:not(:disabled)'],
];

/** Each accent text with its colour and its grounds: [what, text colour, grounds]. */
function accentTexts(t: ThemeTokens): Array<[string, string, string[]]> {
  const variables = sheetVariables(t);
  // The featured banner's kicker sits where its shading starts; the art under the
  // shading is anyone's, so the shade counts as solid there.
  const shade = backgroundPaints(styleRule('.featured-overlay', t.scheme).background!, variables)[0]!;
  return [
    ...ACCENT_TEXTS.map(([what, text, ground]): [string, string, string[]] => [
      what,
      textColour(text, t, variables),
      ground === null ? surfaces(t) : backgroundColours(ground, t, variables),
    ]),
    ["the featured banner's kicker", textColour('.featured-kicker', t, variables), [paintOnto({ ...shade, alpha: 1 }, '#000000')]],
  ];
}

// The accent picker takes any colour: a lattice through the colour cube (its corners, greys
// and every hue at six levels), a middle grey, the orange under which accent text once read
// at 1.75:1 and the yellow under which a primary button's white label read at 1.3:1, besides
// each preset's own accent.
const LEVELS = ['00', '33', '66', '99', 'cc', 'ff'];
const ACCENTS = [
  null,
  '#ff7800',
  '#ffe000',
  '#808080',
  ...LEVELS.flatMap((r) => LEVELS.flatMap((g) => LEVELS.map((b) => `#${r}${g}${b}`))),
];

describe('text that the accent colours', () => {
  it.each(themePresetOrder)('reads at 4.5:1 or more in %s with every accent the picker offers', (id) => {
    const faults = ACCENTS.flatMap((accent) =>
      accentTexts(resolveThemeTokens(id, accent)).flatMap(([what, text, grounds]) =>
        grounds
          .filter((ground) => contrast(text, ground) < 4.5)
          .map((ground) => `${accent}, ${what}: ${text} on ${ground}, ${contrast(text, ground).toFixed(2)}:1`),
      ),
    );
    expect(faults).toEqual([]);
  });

  it('keeps the primary button in the accent and the highlight wherever white or the darkest ink reads on them', () => {
    const faults = themePresetOrder.flatMap((id) =>
      ACCENTS.flatMap((accent) => {
        const t = resolveThemeTokens(id, accent);
        const variables = { ...sheetVariables(t), '--primary-start': t.accent500, '--primary-end': t.highlight };
        const asIs = backgroundColours('.btn-primary', t, variables);
        // 4.6: the theme keeps a margin over 4.5 for the browser's own rounding of the mix.
        const readable = ['#ffffff', t.scheme === 'light' ? t.ink100 : t.ink950].some((label) => asIs.every((g) => contrast(label, g) >= 4.6));
        const tone = Object.fromEntries(accentTextVariables(t));
        const kept = tone['--primary-start'] === t.accent500.toLowerCase() && tone['--primary-end'] === t.highlight;
        return readable && !kept ? [`${id} ${accent}: ${tone['--primary-start']} to ${tone['--primary-end']}`] : [];
      }),
    );
    expect(faults).toEqual([]);
  });

  it('keeps a preset\'s own lighter accent step where it already reads', () => {
    for (const id of ['midnight', 'ember', 'moss'] as const) {
      expect(accentTextVariables(themePresets[id].tokens)[0]).toEqual(['--moor-text', themePresets[id].tokens.accent400]);
    }
  });

  it('starts from midnight\'s tones in the style sheet, before any theme is applied', () => {
    const declared = styleRule(':root');
    for (const [name, value] of accentTextVariables(themePresets.midnight.tokens)) expect(declared[name]).toBe(value);
  });
});

describe('status colours of the style sheet', () => {
  const dark = styleRule(':root');
  const light = styleRule(':root', 'light');
  it.each(themePresetOrder.flatMap((id) => (['danger', 'success', 'warning'] as const).map((status) => [id, status] as const)))(
    'read at 4.5:1 or more in %s as %s text on the surfaces and on their own tint',
    (id, status) => {
      const tokens = themePresets[id].tokens;
      const sheet = tokens.scheme === 'light' ? light : dark;
      const text = sheet[`--${status}`]!;
      const grounds = surfaces(tokens).flatMap((s) => [s, paintOnto(paintOf(sheet[`--badge-${status}`]!, sheet), s)]);
      expect(grounds.map((g) => contrast(text, g)).filter((ratio) => ratio < 4.5)).toEqual([]);
    },
  );
});

// Shows when the settings it was rendered with were stored: the theme saw the
// same answer in the same render.
function ThemeProbe({ signedIn }: { signedIn: boolean }) {
  useAppliedTheme(signedIn);
  const { dataUpdatedAt } = useQuery({ ...settingsQuery(), enabled: signedIn });
  return <span data-testid="settings-at">{dataUpdatedAt}</span>;
}

describe('useAppliedTheme', () => {
  it('applies midnight while signed out without asking the back end', () => {
    const backend = new FakeBackend().install();
    renderWithClient(<ThemeProbe signedIn={false} />);
    expect(prop('--moor-500')).toBe('#2bb7f5');
    expect(root().getAttribute('data-scheme')).toBe('dark');
    expect(backend.calls).toEqual([]);
  });

  it('follows the server until the settings arrive, then the member, and re-applies only on change', async () => {
    let releaseSettings!: (value: unknown) => void;
    const settings = new Promise((resolve) => (releaseSettings = resolve));
    new FakeBackend({
      api_get: { theme: { preset: 'ember', tokens: themePresets.ember.tokens } },
      get_settings: () => settings,
    }).install();
    const setProperty = vi.spyOn(CSSStyleDeclaration.prototype, 'setProperty');
    const { rerender, client } = renderWithClient(<ThemeProbe signedIn />);
    await waitFor(() => expect(prop('--moor-500')).toBe('#f2621f'));

    await act(async () => releaseSettings({ themePreset: 'daylight', themeAccent: null }));
    await waitFor(() => expect(root().getAttribute('data-scheme')).toBe('light'));

    setProperty.mockClear();
    rerender(<ThemeProbe signedIn />);
    const storedAt = Date.now() + 1_000;
    // Another setting changed: the same colours are not applied again.
    const changed = { themePreset: 'daylight', themeAccent: null, libraryView: 'list' };
    act(() => void client.setQueryData(['settings'], changed, { updatedAt: storedAt }));
    await waitFor(() => expect(screen.getByTestId('settings-at').textContent).toBe(String(storedAt)));
    expect(setProperty).not.toHaveBeenCalled();

    // Signing out drops every cached answer: back to midnight.
    act(() => client.clear());
    rerender(<ThemeProbe signedIn={false} />);
    expect(prop('--moor-500')).toBe('#2bb7f5');
    expect(root().getAttribute('data-scheme')).toBe('dark');
  });
});
