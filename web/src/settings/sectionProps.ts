import type { Settings } from '../lib/types';

// What the settings screen hands each of its sections: in a file of its own, so
// the sections need not import the screen that imports them.

export type SettingsChange = (patch: Partial<Settings>) => void;

export interface SectionProps {
  settings: Settings;
  change: SettingsChange;
  onError: (message: string) => void;
}
