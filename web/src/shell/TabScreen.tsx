import type { InstalledGame, RunningGame } from '../lib/types';
import { HomeScreen } from '../home/HomeScreen';
import { LibraryTab } from '../library/LibraryTab';
import { MessagesScreen } from '../messages/MessagesScreen';
import { NewsScreen } from '../news/NewsScreen';
import { RequestsScreen } from '../requests/RequestsScreen';
import { SettingsScreen } from '../settings/SettingsScreen';
import { SocialScreen } from '../social/SocialScreen';
import { StoreTab } from '../store/StoreTab';
import type { TabId } from './tabs';

/** What the shell hands every screen. */
export interface ScreenProps {
  /** Opens the game detail drawer for a game record. */
  onOpenGame: (game: { id: string }) => void;
  onOpenGameId: (gameId: string) => void;
  onOpenProfile: (userId: string) => void;
  installed: InstalledGame[];
  running: RunningGame | null;
}

/** The screen of one tab. */
export function TabScreen({ tab, ...props }: { tab: TabId } & ScreenProps) {
  switch (tab) {
    case 'home':
      return <HomeScreen onOpenGame={props.onOpenGame} onOpenGameId={props.onOpenGameId} installed={props.installed} />;
    case 'library':
      return <LibraryTab {...props} />;
    case 'store':
      return <StoreTab {...props} />;
    case 'requests':
      return <RequestsScreen onOpenGameId={props.onOpenGameId} />;
    case 'news':
      return <NewsScreen onOpenProfile={props.onOpenProfile} />;
    case 'settings':
      return <SettingsScreen />;
    case 'social':
      return <SocialScreen onOpenProfile={props.onOpenProfile} />;
    case 'messages':
      return <MessagesScreen onOpenProfile={props.onOpenProfile} />;
  }
}
