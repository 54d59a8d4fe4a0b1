import { useEffect, useState } from 'react';
import { listIn } from '../lib/answers';
import { commands } from '../lib/commands';
import { EVENTS, useEvent } from '../lib/events';
import { errorText } from '../lib/format';
import type { SaveRule, ScanCandidate, ScanRootReport } from '../lib/types';
import { buildRows, chosenMatch, rowsToLookUp, type ImportRow, type MatchAnswer, type MatchResult } from './rows';

// The server matches at most 200 names of at most 200 characters per request; a
// bigger scan is matched in turns, and a longer name simply finds no match.
const MATCH_BATCH = 200;
const MAX_NAME = 200;

async function matchNames(names: string[]): Promise<MatchAnswer> {
  const sendable = names.filter((name) => name.length <= MAX_NAME);
  const results: MatchResult[] = [];
  for (let at = 0; at < sendable.length; at += MATCH_BATCH) {
    const answer = await commands.post('/games/match-local', { names: sendable.slice(at, at + MATCH_BATCH) });
    results.push(...listIn<MatchResult>(answer, 'results'));
  }
  return { results };
}

/** How far a running scan has got: the folder it reached and how many it has reached. */
export interface ScanProgress {
  folder: string;
  folders: number;
}

/** The back end's progress event, or null for anything else. */
export function scanProgressOf(payload: unknown): ScanProgress | null {
  if (!payload || typeof payload !== 'object') return null;
  const { folder, folders } = payload as Record<string, unknown>;
  if (typeof folder !== 'string' || typeof folders !== 'number' || !Number.isFinite(folders)) return null;
  return { folder, folders };
}

export interface ImportScan {
  rows: ImportRow[];
  setRows: (update: (rows: ImportRow[]) => ImportRow[]) => void;
  roots: ScanRootReport[];
  scanning: boolean;
  /** Of the running scan, once it has told any. */
  progress: ScanProgress | null;
  scanned: boolean;
  /** The folder being searched alone, or null for the library folders. */
  folder: string | null;
  error: string | null;
  setError: (error: string | null) => void;
  /** Scans the library folders (no folder) or one picked folder. */
  scan: (folder?: string) => void;
}

/** The scan, the catalogue match and the save look-ups of the import drawer. */
export function useImportScan(): ImportScan {
  const [rows, setRows] = useState<ImportRow[]>([]);
  const [roots, setRoots] = useState<ScanRootReport[]>([]);
  const [scanning, setScanning] = useState(true);
  const [scanned, setScanned] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [generation, setGeneration] = useState<{ folder: string | null; id: number }>({ folder: null, id: 0 });

  useEvent(EVENTS.scanProgress, (payload) => {
    const told = scanProgressOf(payload);
    // Only one scan runs at a time; a late word of it after its answer is dropped.
    if (told && scanning) setProgress(told);
  });

  useEffect(() => {
    let dropped = false;
    const run = async () => {
      try {
        const result = await commands.scanForImport(generation.folder === null ? null : [generation.folder]);
        const candidates = listIn<ScanCandidate>(result, 'candidates');
        const next = candidates.length === 0 ? [] : buildRows(candidates, await matchNames(candidates.map((c) => c.name)));
        if (dropped) return;
        setRoots(listIn<ScanRootReport>(result, 'roots'));
        setRows(next);
        setError(null);
      } catch (failure) {
        if (!dropped) setError(errorText(failure));
      }
      if (dropped) return;
      setScanned(true);
      setScanning(false);
    };
    void run();
    return () => {
      dropped = true;
    };
  }, [generation]);

  // The rows to look at now, as text: a new set (another choice) starts anew.
  const jobs = JSON.stringify(
    rowsToLookUp(rows).map((row) => ({ gameId: row.chosen, path: row.candidate.path, rule: chosenMatch(row)?.saveRule ?? null })),
  );
  useEffect(() => {
    const wanted = JSON.parse(jobs) as Array<{ gameId: string; path: string; rule: SaveRule | null }>;
    if (wanted.length === 0) return undefined;
    let dropped = false;
    void Promise.all(
      wanted.map(({ rule, path }) =>
        rule ? commands.inspectLocalSave(rule, path).then((found) => found ?? null, () => null) : Promise.resolve(null),
      ),
    ).then((found) => {
      if (dropped) return;
      setRows((current) =>
        current.map((row) => {
          const at = wanted.findIndex((job) => job.path === row.candidate.path && job.gameId === row.chosen);
          return at >= 0 && row.save === 'unknown' ? { ...row, save: found[at] ?? null } : row;
        }),
      );
    });
    return () => {
      dropped = true;
    };
  }, [jobs]);

  const scan = (folder?: string) => {
    setScanning(true);
    setProgress(null);
    setGeneration((last) => ({ folder: folder ?? null, id: last.id + 1 }));
  };

  return { rows, setRows, roots, scanning, progress, scanned, folder: generation.folder, error, setError, scan };
}
