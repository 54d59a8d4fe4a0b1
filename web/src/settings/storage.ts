import type { Settings } from '../lib/types';

type Folders = Pick<Settings, 'installDir' | 'extraInstallDirs'>;

/** The chosen extra folder becomes the default; the old default leads the others. */
export function makeDefault(settings: Folders, folder: string): Folders | null {
  if (folder === settings.installDir || !settings.extraInstallDirs.includes(folder)) return null;
  return {
    installDir: folder,
    extraInstallDirs: [settings.installDir, ...settings.extraInstallDirs.filter((dir) => dir !== folder)],
  };
}

export function removeFolder(settings: Folders, folder: string): Pick<Settings, 'extraInstallDirs'> {
  return { extraInstallDirs: settings.extraInstallDirs.filter((dir) => dir !== folder) };
}

/** Appends a picked folder, or null when it is already one of the locations (exact text). */
export function addFolder(settings: Folders, folder: string): Pick<Settings, 'extraInstallDirs'> | null {
  if (folder === settings.installDir || settings.extraInstallDirs.includes(folder)) return null;
  return { extraInstallDirs: [...settings.extraInstallDirs, folder] };
}
