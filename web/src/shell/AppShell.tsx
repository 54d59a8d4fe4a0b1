import { useCallback, useLayoutEffect, useRef, useState, type ComponentProps, type MouseEvent } from 'react';
import clsx from 'clsx';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { LoadingState } from '../lib/components/blocks';
import { focusNextStep } from '../lib/focus';
import { installedQuery, runningQuery } from '../lib/queries';
import type { InstalledGame } from '../lib/types';
import { useSession } from '../session/SessionProvider';
import { SignInCard } from '../session/SignInCard';
import { OfflineBanner } from '../session/OfflineBanner';
import { SaveNotices } from '../saves/SaveNotices';
import { useSaveAutomation } from '../saves/useSaveAutomation';
import { useAppliedTheme } from '../theme/useAppliedTheme';
import { ReportProblemDialog } from '../updates/ReportProblemDialog';
import { UpdateBanner } from '../updates/UpdateBanner';
import { AchievementToast } from './AchievementToast';
import { useContextMenuPolicy } from './contextMenu';
import { DownloadsDrawer } from '../downloads/DownloadsDrawer';
import { GameDetailDrawer } from '../game/GameDetailDrawer';
import { ProfileDrawer } from '../social/ProfileDrawer';
import { FriendsRail } from '../social/FriendsRail';
import { Sidebar } from './Sidebar';
import { TabScreen, type ScreenProps } from './TabScreen';
import { FIRST_TAB, prefetchTab, type TabId } from './tabs';
import { TitleBar } from './TitleBar';
import { TopBar } from './TopBar';
import {
  CoveredByOverlay,
  useActiveDownloadCount,
  useDownloadList,
  useDownloadOf,
  useDownloads,
  type DownloadsControl,
} from '../downloads/useDownloads';
import { useTabScroll, type ScrollPositions } from './useTabScroll';
import './shell.css';

/**
 * The window: a loading frame while the stored sign-in is checked, the
 * sign-in card without a session, and the whole application with one. The
 * tab, the scroll positions and the downloads list live as long as the page,
 * so they apply again after the next sign-in.
 */
export function AppShell() {
  const { session, isRestoring, setSession } = useSession();
  const signedIn = session !== null;
  useAppliedTheme(signedIn);
  useContextMenuPolicy();
  const downloads = useDownloads(signedIn);
  const [tab, setTab] = useState<TabId>(FIRST_TAB);
  const [positions] = useState<ScrollPositions<TabId>>(() => new Map());
  const [railCollapsed, setRailCollapsed] = useState(false);

  if (isRestoring) {
    return (
      <div className="app frameless">
        <TitleBar />
        <main className="frameless-main">
          <LoadingState label="Signing in" />
        </main>
      </div>
    );
  }

  if (!session) {
    return (
      <div className="app frameless">
        <TitleBar />
        <SignInCard onSignedIn={setSession} />
      </div>
    );
  }

  return (
    <SignedInWindow
      tab={tab}
      setTab={setTab}
      positions={positions}
      downloads={downloads}
      railCollapsed={railCollapsed}
      onToggleRail={() => setRailCollapsed((collapsed) => !collapsed)}
    />
  );
}

interface SignedInWindowProps {
  tab: TabId;
  setTab: (tab: TabId) => void;
  positions: ScrollPositions<TabId>;
  downloads: DownloadsControl;
  railCollapsed: boolean;
  onToggleRail: () => void;
}

const NONE_INSTALLED: InstalledGame[] = [];

function SignedInWindow({ tab, setTab, positions, downloads, railCollapsed, onToggleRail }: SignedInWindowProps) {
  const queryClient = useQueryClient();
  useSaveAutomation();
  const installed = useQuery(installedQuery()).data ?? NONE_INSTALLED;
  const running = useQuery(runningQuery()).data ?? null;
  const [openGame, setOpenGame] = useState<string | null>(null);
  const [openProfile, setOpenProfile] = useState<string | null>(null);
  const [downloadsOpen, setDownloadsOpen] = useState(false);
  const activeDownloads = useActiveDownloadCount();
  const [reportOpen, setReportOpen] = useState(false);

  const scrollArea = useRef<HTMLElement>(null);
  const leave = useTabScroll(tab, scrollArea, positions);
  // The sign-in card took the focus with it: the keyboard starts on the first screen.
  // Placed as the window is put together, not after it is shown, so there is no
  // moment in which the page body holds the focus.
  useLayoutEffect(() => {
    focusNextStep(scrollArea.current, { preventScroll: true });
  }, []);
  // The first stop of Tab: past the sidebar and the title bar, straight to the tab's screen.
  const skipToMain = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    scrollArea.current?.focus({ preventScroll: true });
  };
  const chooseTab = useCallback(
    (next: TabId) => {
      leave(tab);
      setTab(next);
    },
    [leave, tab, setTab],
  );
  const prefetch = useCallback((hovered: TabId) => prefetchTab(queryClient, hovered), [queryClient]);

  const screenProps: ScreenProps = {
    onOpenGame: (game) => setOpenGame(game.id),
    onOpenGameId: setOpenGame,
    onOpenProfile: setOpenProfile,
    installed,
    running,
  };

  const covered = openGame !== null || openProfile !== null || downloadsOpen;

  return (
    <div className={clsx('app', covered && 'covered')}>
      <a className="skip-link" href="#main-area" onClick={skipToMain}>
        Skip to the main area
      </a>
      <Sidebar
        tab={tab}
        onTab={chooseTab}
        onHoverTab={prefetch}
        downloadCount={activeDownloads}
        onDownloads={() => setDownloadsOpen(true)}
        onReportBug={() => setReportOpen(true)}
      />
      <div className="main">
        <TitleBar>
          <TopBar running={running} tab={tab} />
        </TitleBar>
        <UpdateBanner />
        <OfflineBanner />
        <main id="main-area" ref={scrollArea} tabIndex={-1} className={clsx('scroll', tab === 'messages' && 'scroll-fill')}>
          <div key={tab} className="tab-enter">
            <CoveredByOverlay.Provider value={covered}>
              <TabScreen tab={tab} {...screenProps} />
            </CoveredByOverlay.Provider>
          </div>
        </main>
      </div>
      {tab !== 'settings' ? (
        <FriendsRail
          collapsed={railCollapsed}
          onToggle={onToggleRail}
          onOpenSocial={() => chooseTab('social')}
          onOpenProfile={setOpenProfile}
        />
      ) : null}
      {openProfile !== null ? <ProfileDrawer userId={openProfile} onClose={() => setOpenProfile(null)} /> : null}
      {openGame !== null ? (
        <GameDrawer
          gameId={openGame}
          installed={installed.find((game) => game.gameId === openGame) ?? null}
          isRunning={running?.gameId === openGame}
          onClose={() => setOpenGame(null)}
        />
      ) : null}
      {reportOpen ? (
        <ReportProblemDialog gameId={running?.gameId ?? null} onClose={() => setReportOpen(false)} />
      ) : null}
      {downloadsOpen ? (
        <OpenDownloadsDrawer
          onPause={downloads.pause}
          onResume={downloads.resume}
          onCancel={downloads.cancel}
          onDismiss={downloads.dismiss}
          onClose={() => setDownloadsOpen(false)}
        />
      ) : null}
      <SaveNotices />
      <AchievementToast mainArea={scrollArea} />
    </div>
  );
}

// The two overlays that show downloads read them themselves, so that a progress event
// draws them and nothing else of the window.

function GameDrawer(props: Omit<ComponentProps<typeof GameDetailDrawer>, 'download'>) {
  return <GameDetailDrawer {...props} download={useDownloadOf(props.gameId)} />;
}

function OpenDownloadsDrawer(props: Omit<ComponentProps<typeof DownloadsDrawer>, 'entries'>) {
  return <DownloadsDrawer {...props} entries={useDownloadList()} />;
}
