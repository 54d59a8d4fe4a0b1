import { useRef } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { Check, RotateCcw } from 'lucide-react';
import { SectionHeader } from '../lib/components/blocks';
import { useFocusNextStep } from '../lib/focus';
import { publicInfoQuery } from '../lib/queries';
import { isThemePresetId, themePresetOrder, themePresets } from '../shared/presets';
import { isHexColor } from '../lib/answers';
import { themePreviewStyle } from '../theme/theme';
import type { SectionProps } from './sectionProps';
import { Toggle } from './Toggle';

export function AppearanceSection({ settings, change }: SectionProps) {
  const serverPreset = useQuery(publicInfoQuery()).data?.theme?.preset;
  const serverId = isThemePresetId(serverPreset) ? serverPreset : null;
  const chosen = isThemePresetId(settings.themePreset) ? settings.themePreset : null;
  const following = settings.themePreset === null;

  // Both buttons go once pressed: "Follow the server" leaves the keyboard on the theme now
  // followed (the first when the server names none), "Use the theme's own" on the colour.
  const grid = useRef<HTMLDivElement>(null);
  const accent = useRef<HTMLInputElement>(null);
  useFocusNextStep(following, () =>
    grid.current?.querySelector<HTMLElement>(`[data-preset="${serverId ?? themePresetOrder[0]}"]`),
  );
  useFocusNextStep(Boolean(settings.themeAccent), () => accent.current);

  return (
    <>
      <SectionHeader
        title="Appearance"
        subtitle="Themes apply to this machine only. Nothing here changes what anyone else sees."
        action={
          following ? null : (
            <button type="button" className="btn btn-ghost" onClick={() => change({ themePreset: null, themeAccent: null })}>
              <RotateCcw size={15} aria-hidden="true" />
              Follow the server
            </button>
          )
        }
      />
      <div ref={grid} className="theme-grid">
        {themePresetOrder.map((id) => {
          const preset = themePresets[id];
          const active = chosen === id;
          return (
            <button
              key={id}
              type="button"
              className={clsx('theme-swatch', active && 'active')}
              data-preset={id}
              style={themePreviewStyle(preset.tokens)}
              title={preset.description}
              aria-pressed={active}
              onClick={() => change({ themePreset: id, themeAccent: null })}
            >
              <span className="theme-preview" aria-hidden="true">
                <span className="theme-preview-bar" />
                <span className="theme-preview-body">
                  <span className="theme-preview-card" />
                  <span className="theme-preview-accent" />
                </span>
              </span>
              <span className="theme-swatch-label">
                {active ? <Check size={14} aria-hidden="true" /> : null}
                {preset.label}
                {following && serverId === id ? (
                  <>
                    {' '}
                    <span className="muted small">server</span>
                  </>
                ) : null}
              </span>
            </button>
          );
        })}
      </div>
      {chosen === null ? (
        <p className="muted small">
          Currently following the server{serverId ? ` (${themePresets[serverId].label})` : ''}. Pick a theme above to
          override it here.
        </p>
      ) : (
        <div className="field accent-field">
          <span>Accent colour</span>
          <span className="row">
            <input
              ref={accent}
              type="color"
              className="color-input"
              aria-label="Accent colour"
              value={isHexColor(settings.themeAccent) ? settings.themeAccent.toLowerCase() : themePresets[chosen].tokens.accent500}
              onChange={(event) => change({ themeAccent: event.target.value.toLowerCase() })}
            />
            {settings.themeAccent ? (
              <button type="button" className="btn btn-ghost small-btn" onClick={() => change({ themeAccent: null })}>
                Use the theme’s own
              </button>
            ) : null}
          </span>
          <span className="muted small">
            The lighter and darker steps are derived from this, so hover and focus states keep working.
          </span>
        </div>
      )}
      <Toggle
        label="Use logo artwork for game titles"
        hint="Show a game's wordmark in place of its name where the archive has one."
        checked={settings.useLogoTitles}
        onChange={(useLogoTitles) => change({ useLogoTitles })}
      />
    </>
  );
}
