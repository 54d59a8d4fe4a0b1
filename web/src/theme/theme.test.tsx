import { describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor } from '@testing-library/react';
import { useQuery } from '@tanstack/react-query';
import { applyTheme, resolveThemeTokens, selectTheme, shadeHex, themePreviewStyle, themeVariables } from './theme';
import { useAppliedTheme } from './useAppliedTheme';
import { settingsQuery } from '../lib/queries';
import { themePresetOrder, themePresets } from '../shared/presets';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';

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
  it('writes the sixteen colour properties, the colour scheme and the data-scheme attribute', () => {
    const tokens = themePresets.daylight.tokens;
    applyTheme(tokens);
    const written = Array.from(root().style).filter((name) => name.startsWith('--'));
    expect(written).toHaveLength(16);
    expect(prop('--ink-950')).toBe('#eef1f5');
    expect(prop('--moor-700')).toBe('#05445f');
    expect(prop('--violet')).toBe('#6d4aff');
    expect(prop('color-scheme')).toBe('light');
    expect(root().getAttribute('data-scheme')).toBe('light');
  });

  it('gives a preview style of the same variables plus the scheme', () => {
    const style = themePreviewStyle(themePresets.nebula.tokens) as Record<string, string>;
    expect(Object.keys(style)).toHaveLength(17);
    expect(style['--moor-500']).toBe('#e048b4');
    expect(style.colorScheme).toBe('dark');
    expect(themeVariables(themePresets.nebula.tokens)[0]).toEqual(['--ink-950', '#0a0713']);
  });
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
