import { queryOptions, keepPreviousData } from '@tanstack/react-query';
import { listIn, listOf, memberOf, recordOf } from '../lib/answers';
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

const DIGEST_LISTS = ['comingSoon', 'mostRequested', 'recentlyAdded', 'yours'] as const;

/** GET "/requests/digest" with every list present. */
export type ShapedDigest = Required<Pick<RequestDigest, (typeof DIGEST_LISTS)[number]>> & Pick<RequestDigest, 'counts'>;

export const digestListNames = DIGEST_LISTS;

function readDigest(answer: unknown): ShapedDigest {
  const counts = recordOf(memberOf(answer, 'counts'));
  return {
    counts: counts ? (counts as RequestDigest['counts']) : undefined,
    comingSoon: listIn<GameRequest>(answer, 'comingSoon'),
    mostRequested: listIn<GameRequest>(answer, 'mostRequested'),
    recentlyAdded: listIn<GameRequest>(answer, 'recentlyAdded'),
    yours: listIn<GameRequest>(answer, 'yours'),
  };
}

const readShelves = (answer: unknown): DiscoverShelf[] =>
  listIn<DiscoverShelf>(answer, 'shelves').map((shelf) => ({ ...shelf, items: listIn<Suggestion>(shelf, 'items') }));

export const digestQuery = () =>
  queryOptions({
    queryKey: keys.requestsDigest,
    queryFn: async () => readDigest(await commands.get('/requests/digest')),
    staleTime: 60_000,
  });

/** Status "" means every status. */
export const requestListQuery = (status: RequestStatus | '') =>
  queryOptions({
    queryKey: keys.requestsList(status),
    queryFn: async () =>
      listOf<GameRequest>(
        await commands.get(`/requests?sort=votes&limit=100${status ? `&status=${encodeURIComponent(status)}` : ''}`),
      ),
    placeholderData: keepPreviousData,
  });

export const discoverQuery = () =>
  queryOptions({
    queryKey: keys.requestsDiscover,
    queryFn: async () => readShelves(await commands.get('/requests/discover')),
    staleTime: 1_800_000,
  });

export const searchQuery = (text: string) =>
  queryOptions({
    queryKey: keys.requestsSearch(text),
    queryFn: async () =>
      listIn<Suggestion>(await commands.get(`/requests/search?${new URLSearchParams({ q: text }).toString()}`), 'results'),
    enabled: text.length >= 2,
    staleTime: 300_000,
    placeholderData: keepPreviousData,
  });
