import type { QueryClient, QueryKey } from '@tanstack/react-query';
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
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';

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

interface Prefetch {
  queryKey: QueryKey;
  path: string;
}

/** What each tab shows first, fetched ahead while the pointer or focus rests on its tab. */
export const TAB_PREFETCH: Readonly<Record<TabId, readonly Prefetch[]>> = {
  home: [{ queryKey: keys.home, path: '/home' }],
  library: [],
  store: [],
  requests: [
    { queryKey: keys.requestsDigest, path: '/requests/digest' },
    { queryKey: keys.requestsDiscover, path: '/requests/discover' },
    { queryKey: keys.requestsList(''), path: '/requests?sort=votes&limit=100' },
  ],
  news: [{ queryKey: keys.news, path: '/feed?scope=everyone&kind=announcement&limit=50' }],
  social: [{ queryKey: keys.friendsFeed, path: '/feed?scope=friends&limit=30' }],
  messages: [{ queryKey: keys.conversations, path: '/messages/conversations' }],
  settings: [],
};

export const PREFETCH_FRESH_MS = 30_000;

/** Fetches a tab's first answers unless the cached ones are younger than 30 s. */
export function prefetchTab(client: QueryClient, tab: TabId): void {
  for (const { queryKey, path } of TAB_PREFETCH[tab]) {
    void client.prefetchQuery({ queryKey, queryFn: () => commands.get(path), staleTime: PREFETCH_FRESH_MS });
  }
}
