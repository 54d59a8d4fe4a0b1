// The member's groups of games ("collections" on the server): the list, one game's
// membership, and the changes, membership ones shown at once and undone on failure.
import { queryOptions, useMutation, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { listIn, listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { GroupColor } from '../shared/enums';

export interface Collection {
  id: string;
  name: string;
  color: GroupColor | string;
  gameCount: number;
}

export const GROUP_NAME_MAX = 60;

export const collectionsQuery = () =>
  queryOptions({
    queryKey: keys.collections,
    queryFn: async () => listOf<Collection>(await commands.get('/collections')),
    staleTime: 60_000,
  });

/** The ids of the groups that hold one game. */
export const membershipQuery = (gameId: string) =>
  queryOptions({
    queryKey: keys.membership(gameId),
    queryFn: async () => listIn<string>(await commands.post('/collections/membership', { gameIds: [gameId] }), gameId),
    staleTime: 30_000,
  });

/** A game's groups with one group added or taken out (the same list when already so). */
export function changedMembership(groups: readonly string[], groupId: string, add: boolean): string[] {
  if (add) return groups.includes(groupId) ? [...groups] : [...groups, groupId];
  return groups.filter((id) => id !== groupId);
}

/** The groups with one group's count moved, never below 0. */
export function movedCount(collections: readonly Collection[], groupId: string, delta: number): Collection[] {
  return collections.map((c) => (c.id === groupId ? { ...c, gameCount: Math.max(0, (c.gameCount ?? 0) + delta) } : c));
}

function refreshAfterGroupChange(client: QueryClient) {
  void client.invalidateQueries({ queryKey: keys.collections });
  void client.invalidateQueries({ queryKey: keys.gamesLibrary });
  void client.invalidateQueries({ queryKey: keys.membershipAll });
}

export interface MembershipChange {
  groupId: string;
  gameIds: string[];
  add: boolean;
}

interface Copies {
  memberships: Array<[string, string[] | undefined]>;
  collections: Collection[] | undefined;
}

export function useMembershipChange() {
  const client = useQueryClient();
  return useMutation<unknown, unknown, MembershipChange, Copies>({
    mutationFn: ({ groupId, gameIds, add }) =>
      commands.post(`/collections/${encodeURIComponent(groupId)}/games${add ? '' : '/remove'}`, { gameIds }),
    onMutate: async ({ groupId, gameIds, add }) => {
      // An answer fetched before the change would put the old membership back.
      await client.cancelQueries({ queryKey: keys.membershipAll });
      const copies: Copies = {
        memberships: gameIds.map((id) => [id, client.getQueryData<string[]>(keys.membership(id))]),
        collections: client.getQueryData<Collection[]>(keys.collections),
      };
      for (const [id, groups] of copies.memberships) {
        client.setQueryData(keys.membership(id), changedMembership(groups ?? [], groupId, add));
      }
      if (copies.collections) {
        client.setQueryData(keys.collections, movedCount(copies.collections, groupId, add ? gameIds.length : -gameIds.length));
      }
      return copies;
    },
    onError: (_failure, _change, copies) => {
      if (!copies) return;
      for (const [id, groups] of copies.memberships) client.setQueryData(keys.membership(id), groups);
      client.setQueryData(keys.collections, copies.collections);
    },
    onSettled: () => refreshAfterGroupChange(client),
  });
}

export function useCreateGroup() {
  const client = useQueryClient();
  return useMutation<Collection, unknown, { name: string; color: string }>({
    mutationFn: (group) => commands.post<Collection>('/collections', group),
    onSettled: () => refreshAfterGroupChange(client),
  });
}

export function useDeleteGroup() {
  const client = useQueryClient();
  return useMutation<unknown, unknown, string>({
    mutationFn: (groupId) => commands.del(`/collections/${encodeURIComponent(groupId)}`),
    onSettled: () => refreshAfterGroupChange(client),
  });
}
