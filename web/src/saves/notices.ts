import { useSyncExternalStore } from 'react';

// Notices about saves that the member must not miss (a copy replaced without
// a question). They stay until clicked: the window may be minimised while the
// game starts, and a notice that went away by itself would go unseen.
export interface SaveNotice {
  id: number;
  title: string;
  text: string;
}

let notices: readonly SaveNotice[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function publish(next: readonly SaveNotice[]): void {
  notices = next;
  for (const listener of listeners) listener();
}

export function showSaveNotice(title: string, text: string): void {
  publish([...notices, { id: nextId++, title, text }]);
}

export function dismissSaveNotice(id: number): void {
  publish(notices.filter((notice) => notice.id !== id));
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSaveNotices(): readonly SaveNotice[] {
  return useSyncExternalStore(subscribe, () => notices);
}

/** Where the restore kept the copy it replaced: beside the save folder. */
export function backupFolderOf(saveFolder: string): string {
  return `${saveFolder.replace(/[\\/]+$/, '')}.quellmoor-backup`;
}
