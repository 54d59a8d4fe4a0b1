// A folder outside the game's own places (documents, the home folder, a Wine prefix of
// the member's) is read and replaced only once the member has allowed it for that game,
// and a rule file there is read only once the member has let Quellmoor read its folder.
// save_status and rule_file_folders name such a folder where it really lies and say
// whether the member has; until then nothing there is read, so the automation finds no
// local save and stays silent.
export interface SaveApproval {
  /** The folder as the back end resolved it, every link followed: what an approval covers. */
  folder: string;
  /** The same folder as the member reads it: the home folder written as "~", unseen characters escaped. */
  display: string;
  allowed: boolean;
  /** Where a link of the game's Wine prefix leads out of it: the folder as the game names it. */
  gameSpelling?: string;
  /** With gameSpelling: the folder lies in the member's home folder. */
  inHome?: boolean;
}

/** One folder as the back end names it; null for anything else. */
export function approvalFrom(value: unknown): SaveApproval | null {
  if (!value || typeof value !== 'object') return null;
  const { folder, display, allowed, gameSpelling, inHome } = value as Record<string, unknown>;
  if (typeof folder !== 'string' || typeof display !== 'string' || typeof allowed !== 'boolean') return null;
  const approval: SaveApproval = { folder, display, allowed };
  if (typeof gameSpelling === 'string') {
    approval.gameSpelling = gameSpelling;
    approval.inHome = inHome === true;
  }
  return approval;
}

/** The approval part of a save_status answer; null where the folder is the game's own. */
export function approvalOf(status: unknown): SaveApproval | null {
  return approvalFrom(status && typeof status === 'object' ? (status as { approval?: unknown }).approval : undefined);
}

/** The folders of a rule_file_folders answer. */
export function approvalsIn(answer: unknown): SaveApproval[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(approvalFrom).filter((a): a is SaveApproval => a !== null);
}

/** What the member is asked to let happen in the folder. */
export type ApprovalUse = 'saves' | 'achievement records';

const ASKS: Record<ApprovalUse, string> = {
  saves: 'Let cloud saves read and replace that folder?',
  'achievement records': 'Let Quellmoor read that folder?',
};

/** Where the folder lies, when a link of the game's prefix leads it out of the prefix. */
export function whereItLies(approval: SaveApproval): string {
  if (approval.gameSpelling === undefined) return '';
  const place = approval.inHome ? 'a folder of your home' : 'a folder outside its Wine prefix';
  return `, ${place} (the game's ${approval.gameSpelling})`;
}

// What a title may not show as it stands: a control, format (bidirectional marks and
// overrides among them) or line separating character, which could turn or break the text
// around it, and a double quotation mark, which could close the quote the title stands in
// and go on to word a second folder.
const NOT_AS_IT_STANDS = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}"\u00AB\u00BB\u201C-\u201F\u2033\u2036\u301D-\u301F\uFF02]/gu;

const escaped = (c: string) => {
  const code = c.codePointAt(0)!;
  return code > 0xffff ? `\\U${code.toString(16).toUpperCase().padStart(8, '0')}` : `\\u${code.toString(16).toUpperCase().padStart(4, '0')}`;
};

/** A title as the question shows it: each such character written as "\uXXXX", as the back end writes a folder's. */
export function shownTitle(title: string): string {
  return title.replace(NOT_AS_IT_STANDS, escaped);
}

/**
 * The question in parts: the title, which the page sets apart in its quotes, the words
 * between, and the folder where it really lies, for the page to set apart in its own type.
 * Each is isolated from the sentence around it, so that neither can turn it around nor
 * read as part of it ("…, and its launcher").
 */
export function approvalQuestionParts(title: string, approval: SaveApproval, use: ApprovalUse = 'saves') {
  return {
    title: shownTitle(title),
    between: ` keeps its ${use} in `,
    folder: approval.display,
    after: `${whereItLies(approval)}. ${ASKS[use]}`,
  };
}
