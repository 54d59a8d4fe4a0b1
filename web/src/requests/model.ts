import { queryOptions, keepPreviousData } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { BadgeTone } from '../lib/components/blocks';

export type RequestStatus = 'pending' | 'coming-soon' | 'added' | 'denied';

export interface GameRequest {
  id: string;
  title: string;
  status: RequestStatus;
  votes: number;
  hasVoted: boolean;
  gameId: string | null;
  note: string | null;
  adminNote: string | null;
  createdAt: string;
}

export interface RequestDigest {
  counts?: Partial<Record<'pending' | 'coming-soon' | 'added', number>>;
  comingSoon?: GameRequest[];
  mostRequested?: GameRequest[];
  recentlyAdded?: GameRequest[];
  yours?: GameRequest[];
}

export interface Suggestion {
  title: string;
  coverUrl: string | null;
  rating: number | null;
  releaseYear: number | null;
  summary: string | null;
  requestId: string | null;
  hasVoted: boolean;
  status: RequestStatus | null;
  gameId: string | null;
  inCatalog: boolean;
}

export interface DiscoverShelf {
  id: string;
  label: string;
  hint: string;
  items: Suggestion[];
}

export interface CreateAnswer {
  created: boolean;
  title: string;
}

export const STATUS_INFO: Readonly<Record<RequestStatus, { label: string; tone: BadgeTone }>> = {
  pending: { label: 'Pending', tone: 'neutral' },
  'coming-soon': { label: 'Coming soon', tone: 'info' },
  added: { label: 'Added', tone: 'success' },
  denied: { label: 'Denied', tone: 'danger' },
};

export const REQUEST_TITLE_MAX = 120;
export const REQUEST_NOTE_MAX = 500;
export const FINDER_NOTE_MAX = 280;

export const requestsKey = keys.requests;

export const digestQuery = () =>
  queryOptions({
    queryKey: keys.requestsDigest,
    queryFn: () => commands.get<RequestDigest>('/requests/digest'),
    staleTime: 60_000,
  });

// The cache keeps these answers as the archive sent them, because the tab's hover
// prefetch fills the same keys with the plain answer; the screens read them through
// `select`.
const requestListOf = (answer: unknown): GameRequest[] => (Array.isArray(answer) ? (answer as GameRequest[]) : []);
const shelvesOf = (answer: unknown): DiscoverShelf[] => {
  const shelves = (answer as { shelves?: unknown } | null)?.shelves;
  return Array.isArray(shelves) ? (shelves as DiscoverShelf[]) : [];
};

/** Status "" means every status. */
export const requestListQuery = (status: RequestStatus | '') =>
  queryOptions({
    queryKey: keys.requestsList(status),
    queryFn: () => commands.get<unknown>(`/requests?sort=votes&limit=100${status ? `&status=${encodeURIComponent(status)}` : ''}`),
    select: requestListOf,
    placeholderData: keepPreviousData,
  });

export const discoverQuery = () =>
  queryOptions({
    queryKey: keys.requestsDiscover,
    queryFn: () => commands.get<unknown>('/requests/discover'),
    select: shelvesOf,
    staleTime: 1_800_000,
  });

export const searchQuery = (text: string) =>
  queryOptions({
    queryKey: keys.requestsSearch(text),
    queryFn: async () => {
      const answer = await commands.get<{ results?: unknown } | null>(
        `/requests/search?${new URLSearchParams({ q: text }).toString()}`,
      );
      return Array.isArray(answer?.results) ? (answer.results as Suggestion[]) : [];
    },
    enabled: text.length >= 2,
    staleTime: 300_000,
    placeholderData: keepPreviousData,
  });
