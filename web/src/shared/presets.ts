// Theme presets, shared with the server, which names the preset its own
// theme is based on.

export type ColorScheme = 'dark' | 'light';

export interface ThemeTokens {
  ink950: string;
  ink900: string;
  ink850: string;
  ink800: string;
  ink700: string;
  ink600: string;
  ink500: string;
  ink400: string;
  ink300: string;
  ink200: string;
  ink100: string;
  accent400: string;
  accent500: string;
  accent600: string;
  accent700: string;
  highlight: string;
  scheme: ColorScheme;
}

export const themePresetOrder = [
  'midnight',
  'slate',
  'carbon',
  'nebula',
  'aurora',
  'ember',
  'moss',
  'oceanic',
  'daylight',
  'parchment',
] as const;

export type ThemePresetId = (typeof themePresetOrder)[number];

export interface ThemePreset {
  id: ThemePresetId;
  label: string;
  description: string;
  tokens: ThemeTokens;
}

function tokens(ramp: string, accents: string, scheme: ColorScheme): ThemeTokens {
  const [ink950, ink900, ink850, ink800, ink700, ink600, ink500, ink400, ink300, ink200, ink100] = ramp.split(' ') as [
    string, string, string, string, string, string, string, string, string, string, string,
  ];
  const [accent400, accent500, accent600, accent700, highlight] = accents.split(' ') as [
    string, string, string, string, string,
  ];
  return {
    ink950, ink900, ink850, ink800, ink700, ink600, ink500, ink400, ink300, ink200, ink100,
    accent400, accent500, accent600, accent700, highlight, scheme,
  };
}

export const themePresets: Record<ThemePresetId, ThemePreset> = {
  midnight: {
    id: 'midnight',
    label: 'Midnight',
    description: 'The original. Near-black and blue, so cover art supplies the colour.',
    tokens: tokens(
      '#07080c #0b0d12 #10131a #161a23 #1f2430 #2b3242 #3d465a #7b8497 #8a93a6 #b8bfcd #e2e6ee',
      '#62d0ff #2bb7f5 #0d92d4 #0a6fa3 #7c5cff',
      'dark',
    ),
  },
  slate: {
    id: 'slate',
    label: 'Slate',
    description: 'Cooler and a shade lighter, with a teal accent. Easier on a bright room.',
    tokens: tokens(
      '#0d1117 #12181f #171f28 #1d2732 #28343f #35434f #475766 #81909f #93a1af #c0cad3 #e8eef3',
      '#4fd1c5 #25b3a6 #118f84 #0b6d64 #4f9cf9',
      'dark',
    ),
  },
  carbon: {
    id: 'carbon',
    label: 'Carbon',
    description: 'Neutral greys and a warm amber accent. No colour cast on artwork.',
    tokens: tokens(
      '#0a0a0a #101010 #161616 #1d1d1d #282828 #363636 #4a4a4a #868686 #9a9a9a #c4c4c4 #ededed',
      '#ffb84d #f59e0b #c97c05 #9a5f04 #ff7847',
      'dark',
    ),
  },
  nebula: {
    id: 'nebula',
    label: 'Nebula',
    description: 'Deep violet with a magenta accent. The loudest of the dark themes.',
    tokens: tokens(
      '#0a0713 #100b1c #161027 #1e1633 #2b2145 #3b2f5c #514279 #8b7db1 #9c8fc0 #c6bde0 #ece7f7',
      '#f472d0 #e048b4 #b32d8c #8a1f6c #8b5cf6',
      'dark',
    ),
  },
  aurora: {
    id: 'aurora',
    label: 'Aurora',
    description: 'Cold blue-green with a mint accent. Reads as night rather than as black.',
    tokens: tokens(
      '#04100f #071815 #0b201d #102a26 #173832 #204a43 #2e6259 #62988b #7fb0a3 #b4d6cc #e3f2ed',
      '#5eead4 #22c9ab #0f9e85 #0a7864 #4f9cf9',
      'dark',
    ),
  },
  ember: {
    id: 'ember',
    label: 'Ember',
    description: 'Warm charcoal with a burnt-orange accent. Low glare in a dark room.',
    tokens: tokens(
      '#0f0a08 #16100c #1d1611 #251c16 #33261e #45342a #5d483b #9b8174 #ab9285 #d3c1b7 #f2e9e3',
      '#ff9153 #f2621f #c44711 #96350c #e0b341',
      'dark',
    ),
  },
  moss: {
    id: 'moss',
    label: 'Moss',
    description: 'Deep green-grey with a lime accent. Quiet behind busy cover art.',
    tokens: tokens(
      '#080c07 #0d130b #121a0f #182114 #222d1c #2f3d27 #415235 #7a8d6b #8ea07e #bfcbb2 #e9efe2',
      '#a3e635 #7cc518 #5c9a0c #437408 #38bdf8',
      'dark',
    ),
  },
  oceanic: {
    id: 'oceanic',
    label: 'Oceanic',
    description: 'Deep navy with a coral accent. The warmest of the blue themes.',
    tokens: tokens(
      '#050b16 #08111f #0c1728 #111e33 #182a45 #22385a #2f4c78 #6a88b4 #7f9bc4 #b6c9e2 #e5edf7',
      '#ff8f7a #f9694f #d24630 #a13320 #38bdf8',
      'dark',
    ),
  },
  daylight: {
    id: 'daylight',
    label: 'Daylight',
    description: 'A genuine light theme. The ramp is inverted, not merely brightened.',
    tokens: tokens(
      '#eef1f5 #f7f8fa #ffffff #eceff4 #dde2ea #c5ccd8 #9aa4b4 #626c7d #4d5666 #2c3340 #10141b',
      '#0d92d4 #0a76ad #075c87 #05445f #6d4aff',
      'light',
    ),
  },
  parchment: {
    id: 'parchment',
    label: 'Parchment',
    description: 'A warm light theme. Paper-toned surfaces with a deep teal accent.',
    tokens: tokens(
      '#efe8dc #f8f3ea #fffcf6 #f0e9dd #e2d8c7 #cbbea9 #a2947e #726653 #554b3b #332c22 #171310',
      '#12867c #0d6b62 #08514a #053a35 #b4531f',
      'light',
    ),
  },
};

export const DEFAULT_THEME_PRESET: ThemePresetId = 'midnight';

export function isThemePresetId(id: unknown): id is ThemePresetId {
  return typeof id === 'string' && (themePresetOrder as readonly string[]).includes(id);
}
