import { queryOptions } from '@tanstack/react-query';
import { listIn, listOf, recordOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { BugStatus, ProfileVisibility } from '../shared/enums';

export interface ProfileLink {
  label: string;
  url: string;
}

/** GET "/profile": the members this screen reads. */
export interface OwnProfile {
  displayName?: string;
  bio?: string | null;
  accentColor?: string | null;
  country?: string | null;
  pronouns?: string | null;
  tagline?: string | null;
  bannerPosition?: number | null;
  links: ProfileLink[];
  bannerUrl?: string | null;
  avatarUrl?: string | null;
  gameCount?: number;
  achievementCount?: number;
  friendCount?: number;
  favoriteGame?: { title: string; coverUrl?: string | null } | null;
  visibility?: ProfileVisibility;
  showActivity?: boolean;
}

export interface SaveUsage {
  usage: { bytes: number; slots: number; versions: number };
  quotaBytes: number;
}

export interface Device {
  id: string;
  name: string;
  platform?: string;
  lastSeenAt: string;
  isCurrent: boolean;
}

export interface ProblemReport {
  id: string;
  title: string;
  status: BugStatus;
  createdAt: string;
  reply?: string;
}

export interface MutedPerson {
  userId: string;
  displayName: string;
  username: string;
}

export interface PickerGame {
  id: string;
  title: string;
  art?: { cover?: string | null } | null;
}

export const profileQuery = () =>
  queryOptions({
    queryKey: keys.profile,
    queryFn: async (): Promise<OwnProfile> => {
      const answer = await commands.get('/profile');
      return { ...(recordOf(answer) as OwnProfile | null), links: listIn<ProfileLink>(answer, 'links') };
    },
  });

export const favoritePickerQuery = (search: string) =>
  queryOptions({
    queryKey: keys.favoritePicker(search),
    queryFn: async () => {
      const trimmed = search.trim();
      const path = `/games?limit=24&sort=title${trimmed ? `&search=${encodeURIComponent(trimmed)}` : ''}`;
      return listIn<PickerGame>(await commands.get(path), 'items');
    },
  });

export const saveUsageQuery = () =>
  queryOptions({ queryKey: keys.savesUsage, queryFn: () => commands.get<SaveUsage>('/saves') });

export const devicesQuery = () =>
  queryOptions({ queryKey: keys.devices, queryFn: async () => listOf<Device>(await commands.get('/auth/devices')) });

export const myReportsQuery = () =>
  queryOptions({ queryKey: keys.bugsMine, queryFn: async () => listOf<ProblemReport>(await commands.get('/bugs/mine')) });

export const mutesQuery = () =>
  queryOptions({
    queryKey: keys.mutes,
    queryFn: async () => listIn<MutedPerson>(await commands.get('/messages/mutes'), 'muted'),
    staleTime: 300_000,
  });
