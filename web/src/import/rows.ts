import { listIn } from '../lib/answers';
import type { InstalledGame, SaveRule, SaveSnapshot, ScanCandidate } from '../lib/types';

export const PRESELECT_SCORE = 0.75;

export interface CatalogMatch {
  gameId: string;
  title: string;
  score: number;
  saveRule?: SaveRule;
}

export interface MatchResult {
  name: string;
  matches?: CatalogMatch[];
}

export interface MatchAnswer {
  results: MatchResult[];
}

/** Not looked at yet, or what the look-up found (null: no save). */
export type FoundSave = 'unknown' | SaveSnapshot | null;

export interface ImportRow {
  candidate: ScanCandidate;
  matches: CatalogMatch[];
  /** The chosen game's id; empty for "Skip this folder". */
  chosen: string;
  save: FoundSave;
  linked: boolean;
  saveUploaded: boolean;
  /** Why the last import of this row, or its upload after the link, failed; shown on it. */
  error: string | null;
}

/** One row per candidate, in the scan's order; a confident first match is chosen. */
export function buildRows(candidates: ScanCandidate[], answer: MatchAnswer | null): ImportRow[] {
  const byName = new Map<string, CatalogMatch[]>();
  // When several results carry one name, the last one counts.
  for (const result of answer?.results ?? []) byName.set(result.name, listIn<CatalogMatch>(result, 'matches'));
  return candidates.map((candidate) => {
    const matches = byName.get(candidate.name) ?? [];
    const first = matches[0];
    return {
      candidate,
      matches,
      chosen: first && first.score >= PRESELECT_SCORE ? first.gameId : '',
      save: 'unknown',
      linked: false,
      saveUploaded: false,
      error: null,
    };
  });
}

export const chosenMatch = (row: ImportRow): CatalogMatch | undefined =>
  row.matches.find((match) => match.gameId === row.chosen);

/**
 * Where the row's chosen game already lives, if not in the row's own folder: installed
 * from another folder, or linked from another row of this drawer. A game has one
 * folder, so such a row is neither imported nor to be imported.
 */
export function installedElsewhere(row: ImportRow, rows: ImportRow[], installed: InstalledGame[]): string | null {
  if (row.linked || row.chosen === '') return null;
  const game = installed.find((each) => each.gameId === row.chosen);
  if (game) return game.installPath === row.candidate.path ? null : game.installPath;
  const other = rows.find((each) => each !== row && each.linked && each.chosen === row.chosen);
  return other ? other.candidate.path : null;
}

export const isDone = (row: ImportRow, installed: InstalledGame[]) =>
  row.linked ||
  (row.chosen !== '' && installed.some((game) => game.gameId === row.chosen && game.installPath === row.candidate.path));

/**
 * The rows "Import N selected" imports: each chosen game once, from the first row that
 * chose it, and none that is installed or linked already.
 */
export function rowsToImport(rows: ImportRow[], installed: InstalledGame[]): ImportRow[] {
  const taken = new Set(installed.map((game) => game.gameId));
  for (const row of rows) if (row.linked) taken.add(row.chosen);
  const chosen: ImportRow[] = [];
  for (const row of rows) {
    if (row.linked || row.chosen === '' || taken.has(row.chosen)) continue;
    taken.add(row.chosen);
    chosen.push(row);
  }
  return chosen;
}

/** The rows whose save is to be looked up now. */
export const rowsToLookUp = (rows: ImportRow[]) => rows.filter((row) => row.chosen !== '' && row.save === 'unknown');

export const foundSave = (row: ImportRow): SaveSnapshot | null =>
  row.save !== 'unknown' && row.save !== null ? row.save : null;
