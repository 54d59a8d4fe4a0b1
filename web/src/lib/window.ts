import { invoke } from './bridge';

// The shell's own window commands, called by their full plugin names. Only
// the ones the page is granted appear here.
export const windowCommands = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  close: () => invoke('plugin:window|close'),
  isMaximized: async () => (await invoke('plugin:window|is_maximized')) === true,
};

/** Attribute the shell's injected script watches to move the window. */
export const DRAG_REGION = { 'data-quellmoor-drag-region': '' } as const;
