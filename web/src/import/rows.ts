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

const isInstalled = (installed: InstalledGame[], gameId: string) => installed.some((game) => game.gameId === gameId);

export const isDone = (row: ImportRow, installed: InstalledGame[]) =>
  row.linked || (row.chosen !== '' && isInstalled(installed, row.chosen));

export const isSelectable = (row: ImportRow, installed: InstalledGame[]) =>
  !row.linked && row.chosen !== '' && !isInstalled(installed, row.chosen);

/** The rows whose save is to be looked up now. */
export const rowsToLookUp = (rows: ImportRow[]) => rows.filter((row) => row.chosen !== '' && row.save === 'unknown');

export const foundSave = (row: ImportRow): SaveSnapshot | null =>
  row.save !== 'unknown' && row.save !== null ? row.save : null;
