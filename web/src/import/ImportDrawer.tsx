import { useId, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Check, CloudUpload, FolderSearch, Link2, Save, TriangleAlert } from 'lucide-react';
import { ErrorLine, Spinner } from '../lib/components/blocks';
import { Drawer, DrawerHead } from '../lib/components/overlay';
import { useFocusNextStep } from '../lib/focus';
import { commands } from '../lib/commands';
import { pickFolder } from '../lib/dialogs';
import { countOf, errorText, formatBytes } from '../lib/format';
import { keys } from '../lib/keys';
import { settingsQuery } from '../lib/queries';
import type { InstalledGame } from '../lib/types';
import { chosenMatch, foundSave, installedElsewhere, isDone, rowsToImport, type ImportRow } from './rows';
import { useImportScan } from './useImportScan';
import './import.css';

export interface ImportDrawerProps {
  installed: InstalledGame[];
  onClose: () => void;
}

export function ImportDrawer({ installed, onClose }: ImportDrawerProps) {
  const client = useQueryClient();
  const { rows, setRows, roots, scanning, progress, scanned, folder, error, setError, scan } = useImportScan();
  const settings = useQuery(settingsQuery()).data;
  // While a scan runs, the folders it searches; the scan's own report after.
  const searching = folder !== null ? [folder] : settings ? [settings.installDir, ...(settings.extraInstallDirs ?? [])] : [];
  const shownRoots = scanning ? searching.map((path) => ({ path, exists: true, found: 0 })) : roots;
  const [uploadSaves, setUploadSaves] = useState(true);
  const [running, setRunning] = useState(0);

  // Rows are found by their folder: a rescan while an import runs may reorder them.
  const update = (path: string, change: Partial<ImportRow>) =>
    setRows((current) => current.map((row) => (row.candidate.path === path ? { ...row, ...change } : row)));
  // The folder each game is being (or has been) linked from in this drawer; one folder per game.
  const claims = useRef(new Map<string, string>());

  const fail = (row: ImportRow, text: string) => {
    setError(`${row.candidate.name}: ${text}`);
    update(row.candidate.path, { error: text });
  };

  const upload = async (row: ImportRow) => {
    const rule = chosenMatch(row)?.saveRule;
    if (!rule) return;
    setRunning((n) => n + 1);
    try {
      await commands.pushSave(row.chosen, rule, false);
      setError(null);
      update(row.candidate.path, { saveUploaded: true, error: null });
    } catch (failure) {
      // The folder stays linked; only the upload is to be tried again.
      fail(row, errorText(failure));
    } finally {
      setRunning((n) => n - 1);
    }
  };

  const importRow = async (row: ImportRow) => {
    const match = chosenMatch(row);
    const { name, path } = row.candidate;
    const title = match?.title ?? name;
    const claimed = claims.current.get(row.chosen);
    if (claimed !== undefined && claimed !== path) {
      fail(row, `${title} is already being imported from ${claimed}.`);
      return;
    }
    claims.current.set(row.chosen, path);
    setRunning((n) => n + 1);
    try {
      await commands.linkInstalled(row.chosen, title, path);
    } catch (failure) {
      claims.current.delete(row.chosen);
      fail(row, errorText(failure));
      return;
    } finally {
      setRunning((n) => n - 1);
    }
    setError(null);
    update(path, { linked: true, saveUploaded: false, error: null });
    void client.invalidateQueries({ queryKey: keys.installed });
    if (uploadSaves && foundSave(row) && match?.saveRule) await upload(row);
  };

  const searchAnother = async () => {
    try {
      const folder = await pickFolder('Choose a folder to search');
      if (folder) scan(folder);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  // The buttons turn disabled while their work runs: a scan leaves the keyboard on the
  // drawer's heading, an import on the list of folders it changes.
  const body = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const found = useId();
  useFocusNextStep(scanning, () => body.current?.closest('[role="dialog"]')?.querySelector<HTMLElement>('h2'));
  useFocusNextStep(running > 0, () => list.current);

  const selectable = rowsToImport(rows, installed);
  const saves = rows.filter((row) => foundSave(row) !== null).length;
  const anyMatch = rows.some((row) => row.matches.length > 0);

  return (
    <Drawer label="Import from this PC" className="import-drawer" onClose={onClose}>
      <DrawerHead title="Import from this PC" onClose={onClose} />
      <div ref={body} className="drawer-body">
        <p className="muted">
          Searches the folders Quellmoor installs to, matches what it finds against the catalog, and looks for save
          files that belong to each match. Nothing is copied or moved — the games stay exactly where they are.
        </p>
        <ErrorLine message={error} />
        <div className="row">
          <button type="button" className="btn btn-primary" disabled={scanning} onClick={() => scan()}>
            {scanning ? <Spinner /> : <FolderSearch size={15} aria-hidden="true" />}
            Rescan my game folders
          </button>
          <button type="button" className="btn" disabled={scanning} onClick={() => void searchAnother()}>
            Search another folder…
          </button>
        </div>
        {shownRoots.length > 0 ? (
          <ul className="import-roots">
            {shownRoots.map((root) => (
              <li key={root.path} className={root.exists ? undefined : 'missing-root'}>
                {root.exists ? null : <TriangleAlert size={14} aria-label="Missing" />}
                <span className="mono">{root.path}</span>{' '}
                <span className="muted small">
                  {scanning ? 'searching…' : root.exists ? `${root.found} found` : 'not on this PC any more'}
                </span>
              </li>
            ))}
          </ul>
        ) : null}
        {scanning ? (
          <div className="import-scanning muted" role="status">
            <Spinner />
            <span>Looking for games…</span>
            {progress ? (
              <span className="import-scanning-where small">
                {countOf(progress.folders, 'folder')} looked at, now <span className="mono">{progress.folder}</span>
              </span>
            ) : null}
          </div>
        ) : !scanned ? null : rows.length === 0 ? (
          <p className="muted">No folders containing a Windows executable were found in the folders above.</p>
        ) : (
          <>
            <label className="toggle import-toggle">
              <input type="checkbox" checked={uploadSaves} onChange={(event) => setUploadSaves(event.target.checked)} />
              <span>Upload the saves I find</span>
            </label>
            <p className="muted small">
              {saves > 0 ? `${countOf(saves, 'save')} found on this PC. ` : ''}A save is only sent when the
              cloud has nothing newer, so this cannot overwrite progress from another machine.
            </p>
            <div className="row between">
              <span id={found}>{countOf(rows.length, 'folder found', 'folders found')}</span>
              <button
                type="button"
                className="btn btn-primary"
                disabled={selectable.length === 0 || running > 0}
                onClick={() => selectable.forEach((row) => void importRow(row))}
              >
                <Link2 size={15} aria-hidden="true" />
                Import {selectable.length} selected
              </button>
            </div>
            <ul ref={list} className="import-list" tabIndex={-1} aria-labelledby={found}>
              {rows.map((row) => (
                <Row
                  key={row.candidate.path}
                  row={row}
                  done={isDone(row, installed)}
                  elsewhere={installedElsewhere(row, rows, installed)}
                  busy={running > 0}
                  onChoose={(chosen) => update(row.candidate.path, { chosen, save: 'unknown', error: null })}
                  onImport={() => void importRow(row)}
                  onUploadAgain={() => void upload(row)}
                />
              ))}
            </ul>
            {anyMatch ? null : (
              <p className="muted">
                None of these folders matched a game in the catalog. They may not be on this server, or the folder
                names may differ too much from the catalog titles.
              </p>
            )}
          </>
        )}
      </div>
    </Drawer>
  );
}

interface RowProps {
  row: ImportRow;
  done: boolean;
  /** Where the chosen game is installed already, when that is another folder. */
  elsewhere: string | null;
  busy: boolean;
  onChoose: (gameId: string) => void;
  onImport: () => void;
  onUploadAgain: () => void;
}

function Row({ row, done, elsewhere, busy, onChoose, onImport, onUploadAgain }: RowProps) {
  const { candidate } = row;
  const save = foundSave(row);
  const uploadFailed = row.linked && !row.saveUploaded && row.error !== null && save !== null && Boolean(chosenMatch(row)?.saveRule);
  return (
    <li className="import-row">
      <div className="import-info">
        <strong>{candidate.name}</strong>
        <span className="mono small truncate">{candidate.path}</span>
        <span className="muted small">
          {formatBytes(candidate.sizeBytes)} · {countOf(candidate.executableCount, 'executable')}
          {candidate.executable ? ` · ${candidate.executable}` : ''}
        </span>
        {save ? (
          <span className="import-save muted small">
            <Save size={13} aria-hidden="true" />
            {countOf(save.fileCount, 'save file')} · {formatBytes(save.sizeBytes)}
            {row.saveUploaded ? (
              <span className="import-save-done">
                <CloudUpload size={13} aria-hidden="true" /> uploaded
              </span>
            ) : null}
          </span>
        ) : null}
        {elsewhere ? (
          <span className="muted small">
            {chosenMatch(row)?.title ?? candidate.name} is already installed at <span className="mono">{elsewhere}</span>.
          </span>
        ) : null}
        {row.error ? <span className="error small">{row.error}</span> : null}
      </div>
      {done ? (
        <div className="import-actions">
          <span className="import-done">
            {/* Imported in this drawer, or installed there before it opened (by a download too). */}
            <Check size={15} aria-hidden="true" /> {row.linked ? 'Imported' : 'Installed'}
          </span>
          {uploadFailed ? (
            <button type="button" className="btn small-btn" disabled={busy} onClick={onUploadAgain}>
              Upload the save again
            </button>
          ) : null}
        </div>
      ) : (
        <div className="import-actions">
          <select
            className="select"
            aria-label={`Catalog match for ${candidate.name}`}
            value={row.chosen}
            onChange={(event) => onChoose(event.target.value)}
          >
            <option value="">Skip this folder</option>
            {row.matches.map((match) => (
              <option key={match.gameId} value={match.gameId}>
                {match.title} ({Math.round(match.score * 100)}%)
              </option>
            ))}
          </select>
          <button type="button" className="btn small-btn" disabled={row.chosen === '' || elsewhere !== null || busy} onClick={onImport}>
            Import
          </button>
        </div>
      )}
    </li>
  );
}
