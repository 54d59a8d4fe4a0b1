import { useState } from 'react';
import { useMutation, useQuery } from '@tanstack/react-query';
import { HardDrive } from 'lucide-react';
import { ErrorLine, LoadingState } from '../lib/components/blocks';
import { Artwork } from '../lib/components/media';
import { Drawer, DrawerClose } from '../lib/components/overlay';
import { commands } from '../lib/commands';
import { EVENTS, useEvent } from '../lib/events';
import { errorText, formatBytes, formatDate } from '../lib/format';
import { useAddToLibrary } from '../lib/library';
import { settingsQuery } from '../lib/queries';
import type { InstalledGame } from '../lib/types';
import { InstallDialog } from '../downloads/InstallDialog';
import { MediaViewer } from '../media/MediaViewer';
import type { DownloadEntry } from '../downloads/downloads';
import { AchievementsSection } from './AchievementsSection';
import { CloudSaves } from './CloudSaves';
import { DetailActions } from './DetailActions';
import { DetailFacts } from './DetailFacts';
import { firstSaveRule } from '../lib/gameRules';
import { followNotice, installedDetail, mediaItems, startFailureText, type DrawerNotice, type GameDetail } from './detail';
import { DownloadHosts } from './DownloadHosts';
import { MediaSection } from './MediaSection';
import { gameDetailQuery, rulesQuery } from './queries';
import { useLaunchGame } from './useLaunchGame';
import { useStopGame } from './useStopGame';
import { uninstallNotice, useUninstallGame } from './useUninstallGame';
import './game.css';

export interface GameDetailDrawerProps {
  gameId: string;
  installed: InstalledGame | null;
  isRunning: boolean;
  download: DownloadEntry | null;
  onClose: () => void;
}

export const STARTED_NOTICE = 'Download started — track it from the Downloads panel.';
export const CLOSING_NOTICE = 'Closing the game…';

function noticeText(notice: DrawerNotice): string {
  switch (notice.kind) {
    case 'started':
      return STARTED_NOTICE;
    case 'closing':
      return CLOSING_NOTICE;
    case 'uninstalled':
      return uninstallNotice(notice.filesKept);
  }
}

/**
 * The panel over the window for one game. Its local state (error, notice,
 * the open dialog and viewer) ends when it closes.
 */
export function GameDetailDrawer({ gameId, installed, isRunning, download, onClose }: GameDetailDrawerProps) {
  const detail = useQuery(gameDetailQuery(gameId));
  // An installed game that cannot be read (offline, never cached) still has its
  // own facts on this machine, and Play.
  const unread = !detail.data && detail.isError && installed !== null;
  const game = detail.data ?? (unread ? installedDetail(installed) : null);
  return (
    <Drawer label={game?.title ?? 'Game'} className="game-detail" onClose={onClose}>
      <DrawerClose onClose={onClose} />
      {game ? (
        <DetailBody
          game={game}
          readFailure={unread ? errorText(detail.error) : null}
          installed={installed}
          isRunning={isRunning}
          download={download}
        />
      ) : (
        <LoadingState label="Loading game" />
      )}
    </Drawer>
  );
}

interface DetailBodyProps {
  game: GameDetail;
  /** Why the game could not be read; its facts are then only those of the installed entry. */
  readFailure: string | null;
  installed: InstalledGame | null;
  isRunning: boolean;
  download: DownloadEntry | null;
}

function DetailBody({ game, readFailure, installed, isRunning, download }: DetailBodyProps) {
  const settings = useQuery(settingsQuery()).data;
  const rules = useQuery(rulesQuery(game.id));
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<DrawerNotice | null>(null);
  const followed = followNotice(notice, { installed: installed !== null, isRunning, download });
  if (followed !== notice) setNotice(followed);
  const [installing, setInstalling] = useState(false);
  const [viewing, setViewing] = useState<number | null>(null);

  const saveRule = firstSaveRule(rules.data);
  const items = mediaItems(game);
  const fail = (failure: unknown) => setError(errorText(failure));
  // A game that ended as it started says so here.
  useEvent(EVENTS.playEnded, (payload) => {
    const failed = startFailureText(game.title, game.id, payload);
    if (failed) setError(failed);
  });

  // A newer cloud save comes down first (when the game has a save rule and
  // syncing is on); that step never stops the game from starting.
  const play = useLaunchGame();
  const startPlay = () =>
    play.mutate({ gameId: game.id, checkSavesFirst: { title: game.title } }, { onSuccess: () => setError(null), onError: fail });
  const stop = useStopGame();
  const startStop = () =>
    stop.mutate(game.id, {
      onSuccess: () => {
        setError(null);
        setNotice({ kind: 'closing' });
      },
      onError: fail,
    });
  const uninstall = useUninstallGame({
    onUninstalled: (filesKept) => setNotice({ kind: 'uninstalled', filesKept, seen: false }),
    onError: setError,
  });
  const browse = useMutation({ mutationFn: () => commands.openInstallFolder(game.id), onError: fail });
  const addToLibrary = useAddToLibrary();

  const heroPath = game.art?.hero || game.art?.cover || null;
  const showLogo = Boolean(game.art?.logo) && (settings?.useLogoTitles ?? true);
  const meta = [
    game.developers?.[0] || null,
    game.releaseDate ? formatDate(game.releaseDate) : null,
    game.sizeBytes > 0 ? formatBytes(game.sizeBytes) : null,
  ].filter(Boolean);

  return (
    <>
      <div className="detail-hero">
        {heroPath ? <Artwork path={heroPath} alt="" className="hero-img" fallbackText={game.title} /> : <div className="hero-img" />}
        <div className="detail-hero-overlay" />
        <div className="detail-hero-text">
          {showLogo ? (
            <div className="detail-logo">
              <Artwork path={game.art?.logo} alt={game.title} className="detail-logo-img" />
            </div>
          ) : (
            <h2>{game.title}</h2>
          )}
          {meta.length > 0 ? <p className="muted">{meta.join(' · ')}</p> : null}
        </div>
      </div>
      <div className="detail-body">
        <ErrorLine message={error ?? readFailure} />
        {followed ? <p className="notice">{noticeText(followed)}</p> : null}
        <DetailActions
          game={game}
          installed={installed}
          isRunning={isRunning}
          download={download}
          onPlay={startPlay}
          playing={play.isPending}
          onStop={startStop}
          stopping={stop.closing}
          onInstall={() => setInstalling(true)}
          onAddToLibrary={() => {
            setError(null);
            addToLibrary.mutate(game.id, { onError: fail });
          }}
          adding={addToLibrary.isPending}
          onBrowse={() => browse.mutate()}
          onUninstall={() => installed && uninstall.ask({ gameId: game.id, title: game.title, installPath: installed.installPath })}
          uninstalling={uninstall.pending}
        />
        <DetailFacts game={game} installed={installed} installedOnly={readFailure !== null} />
        <MediaSection items={items} onOpen={setViewing} />
        {installed && rules.isSuccess ? (
          saveRule ? (
            <CloudSaves gameId={game.id} title={game.title} rule={saveRule} isRunning={isRunning} onError={setError} />
          ) : (
            <section className="detail-section" aria-label="Cloud saves">
              <h3>Cloud saves</h3>
              <p className="muted small">
                No save location has been configured for this game yet. An administrator can add one from the web panel.
              </p>
            </section>
          )
        ) : null}
        <DownloadHosts gameId={game.id} copies={game.copies} />
        <AchievementsSection gameId={game.id} title={game.title} installed={installed !== null} onError={setError} />
        {installed ? <InstalledAt path={installed.installPath} /> : null}
      </div>
      {installing ? (
        <InstallDialog
          game={{ id: game.id, title: game.title, sizeBytes: game.sizeBytes }}
          onClose={() => setInstalling(false)}
          onStarted={() => setNotice({ kind: 'started', from: download?.status ?? null, seen: false })}
        />
      ) : null}
      {uninstall.element}
      {viewing !== null ? <MediaViewer items={items} startIndex={viewing} onClose={() => setViewing(null)} /> : null}
    </>
  );
}

function InstalledAt({ path }: { path: string }) {
  return (
    <section className="detail-section" aria-label="Installed at">
      <h3>
        <HardDrive size={16} aria-hidden="true" /> Installed at
      </h3>
      <p className="path small">{path}</p>
    </section>
  );
}
