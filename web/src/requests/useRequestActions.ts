import { useMutation, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { checkBody, gameRequestBody } from '../shared/schemas';
import {
  digestListNames,
  requestsKey,
  type CreateAnswer,
  type DiscoverShelf,
  type GameRequest,
  type ShapedDigest,
  type Suggestion,
} from './model';

export interface CreateBody {
  title: string;
  note?: string | null;
}

export interface VoteChange {
  id: string;
  wanted: boolean;
}

function applyVote(list: GameRequest[], { id, wanted }: VoteChange): GameRequest[] {
  return list.map((request) =>
    request.id === id
      ? { ...request, hasVoted: wanted, votes: Math.max(0, (request.votes || 0) + (wanted ? 1 : -1)) }
      : request,
  );
}

/** A suggestion of the request voted on shows the vote too (the card's Back it / Backed). */
function applyVoteToSuggestions(list: Suggestion[], { id, wanted }: VoteChange): Suggestion[] {
  return list.map((suggestion) => (suggestion.requestId === id ? { ...suggestion, hasVoted: wanted } : suggestion));
}

/** Shows a vote at once in every cached request list, digest, shelf and search result. */
export function applyVoteToCache(client: QueryClient, change: VoteChange): void {
  for (const [key, data] of client.getQueriesData<unknown>({ queryKey: requestsKey })) {
    if (!data) continue;
    if (key[1] === 'list') {
      client.setQueryData(key, applyVote(data as GameRequest[], change));
    } else if (key[1] === 'digest') {
      const digest = { ...(data as ShapedDigest) };
      for (const name of digestListNames) digest[name] = applyVote(digest[name], change);
      client.setQueryData(key, digest);
    } else if (key[1] === 'discover') {
      client.setQueryData(
        key,
        (data as DiscoverShelf[]).map((shelf) => ({ ...shelf, items: applyVoteToSuggestions(shelf.items, change) })),
      );
    } else if (key[1] === 'search') {
      client.setQueryData(key, applyVoteToSuggestions(data as Suggestion[], change));
    }
  }
}

type Snapshot = Array<[QueryKey, unknown]>;

export function useRequestActions() {
  const client = useQueryClient();

  const create = useMutation({
    mutationFn: async (body: CreateBody) => {
      // A body the server would refuse stays here; its reason shows in the caller's error line.
      const checked = checkBody(gameRequestBody, body);
      if (!checked.ok) throw new Error(checked.message);
      return commands.post<CreateAnswer>('/requests', checked.body);
    },
    onSuccess: () => client.invalidateQueries({ queryKey: requestsKey }),
  });

  const vote = useMutation<unknown, unknown, VoteChange, Snapshot>({
    mutationFn: ({ id, wanted }) => {
      const path = `/requests/${encodeURIComponent(id)}/vote`;
      return wanted ? commands.post(path) : commands.del(path);
    },
    onMutate: async (change) => {
      await client.cancelQueries({ queryKey: requestsKey });
      const snapshot = client.getQueriesData<unknown>({ queryKey: requestsKey });
      applyVoteToCache(client, change);
      return snapshot;
    },
    onError: (_failure, _change, snapshot) => {
      for (const [key, data] of snapshot ?? []) client.setQueryData(key, data);
    },
    // The digest's counts and order, and the shelves' and results' marks, are the archive's to settle.
    onSettled: () =>
      Promise.all(
        [keys.requestsDigest, keys.requestsDiscover, keys.requestsSearchAll].map((queryKey) => client.invalidateQueries({ queryKey })),
      ),
  });

  return { create, vote };
}
