import type { FetchQueryOptions, QueryClient, QueryKey } from '@tanstack/react-query';
import {
  House,
  LibraryBig,
  Megaphone,
  MessageSquare,
  Settings,
  Sparkles,
  Store,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { homeQuery } from '../home/model';
import { conversationsQuery } from '../messages/queries';
import { newsQuery } from '../news/queries';
import { digestQuery, discoverQuery, requestListQuery } from '../requests/model';
import { feedQuery } from '../social/queries';

export type TabId = 'home' | 'library' | 'store' | 'requests' | 'news' | 'social' | 'messages' | 'settings';

export interface TabInfo {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

/** The sidebar's tabs, in their order. */
export const TABS: readonly TabInfo[] = [
  { id: 'home', label: 'Home', icon: House },
  { id: 'library', label: 'Library', icon: LibraryBig },
  { id: 'store', label: 'Store', icon: Store },
  { id: 'requests', label: 'Requests', icon: Sparkles },
  { id: 'news', label: 'News', icon: Megaphone },
  { id: 'social', label: 'Social', icon: Users },
  { id: 'messages', label: 'Messages', icon: MessageSquare },
  { id: 'settings', label: 'Settings', icon: Settings },
];

export const FIRST_TAB: TabId = 'home';

export const PREFETCH_FRESH_MS = 30_000;

// Through the very query options the screens use, so a prefetched answer is
// cached in the shape the screen reads.
function ahead<T, K extends QueryKey>(client: QueryClient, options: FetchQueryOptions<T, Error, T, K>): void {
  void client.prefetchQuery({ ...options, staleTime: PREFETCH_FRESH_MS });
}

/** What each tab shows first, fetched ahead while the pointer or focus rests on its tab. */
const TAB_PREFETCH: Readonly<Record<TabId, (client: QueryClient) => void>> = {
  home: (client) => ahead(client, homeQuery()),
  library: () => undefined,
  store: () => undefined,
  requests: (client) => {
    ahead(client, digestQuery());
    ahead(client, discoverQuery());
    ahead(client, requestListQuery(''));
  },
  news: (client) => ahead(client, newsQuery()),
  social: (client) => ahead(client, feedQuery('friends')),
  messages: (client) => ahead(client, conversationsQuery()),
  settings: () => undefined,
};

/** Fetches a tab's first answers unless the cached ones are younger than 30 s. */
export function prefetchTab(client: QueryClient, tab: TabId): void {
  TAB_PREFETCH[tab](client);
}
