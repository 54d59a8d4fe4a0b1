// A save folder outside the game's own places (documents, the home folder, a Wine
// prefix of the member's) is read and replaced only once the member has allowed it for
// that game. save_status names such a folder and says whether the member has; until then
// it reads nothing, so the automation finds no local save and stays silent.
export interface SaveApproval {
  /** The folder as the back end resolved it: what an approval covers. */
  folder: string;
  /** The same folder as the member reads it, the home folder written as "~". */
  display: string;
  allowed: boolean;
}

/** The approval part of a save_status answer; null where the folder is the game's own. */
export function approvalOf(status: unknown): SaveApproval | null {
  const approval = status && typeof status === 'object' ? (status as { approval?: unknown }).approval : undefined;
  if (!approval || typeof approval !== 'object') return null;
  const { folder, display, allowed } = approval as Record<string, unknown>;
  if (typeof folder !== 'string' || typeof display !== 'string' || typeof allowed !== 'boolean') return null;
  return { folder, display, allowed };
}

export function approvalQuestion(title: string, display: string): string {
  return `${title} keeps its saves in ${display}. Let cloud saves read and replace that folder?`;
}
