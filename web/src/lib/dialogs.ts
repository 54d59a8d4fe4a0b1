import { invoke } from './bridge';

// The shell's native pickers (its own component, not a back-end command).
// Cancelling answers null.

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const pickFolder = (title: string) =>
  invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title } }) as Promise<string | null>;

export const pickFile = (title: string, filters: FileFilter[]) =>
  invoke('plugin:dialog|open', { options: { directory: false, multiple: false, title, filters } }) as Promise<
    string | null
  >;
