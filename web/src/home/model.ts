import { queryOptions } from '@tanstack/react-query';
import { listIn, memberOf, recordOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import { countOf, formatPlayTime } from '../lib/format';
import type { GameSummary } from '../lib/games';
import type { GameRequest } from '../requests/model';

/** The members of a game summary the home screen shows; the rest is passed on to whoever opens it. */
export interface HomeGame {
  id: string;
  title: string;
  art?: { cover?: string | null; logo?: string | null; hero?: string | null } | null;
  [member: string]: unknown;
}

export interface FeaturedEntry {
  id: string;
  game: { id: string; title: string; art?: { cover?: string | null; logo?: string | null } | null };
  heroUrl: string | null;
  headline: string | null;
  blurb: string | null;
}

export interface FriendPlaying {
  profile: { userId: string; displayName: string; playingSince: string | null };
  game: HomeGame;
}

export interface FriendActivity {
  id: string;
  actor: { avatarUrl: string | null; displayName: string; accentColor?: string | null; presence?: string | null };
  kind: string;
  createdAt: string;
  game?: { title?: string | null } | null;
  seconds?: number | null;
  achievement?: { name?: string | null } | null;
  post?: { title?: string | null } | null;
}

export interface RecentUnlock {
  id: string;
  name: string;
  iconUrl: string | null;
  unlockedAt: string;
}

export interface HomeAnswer {
  you?: { libraryCount?: number; playSeconds?: number; unlockedCount?: number; friendCount?: number };
  stats?: { games?: number; archiveBytes?: number; users?: number; totalPlayHours?: number; newThisWeek?: number };
  featured?: FeaturedEntry[];
  continuePlaying?: GameSummary[];
  friendsPlaying?: FriendPlaying[];
  recentlyAdded?: GameSummary[];
  popularHere?: GameSummary[];
  acclaimed?: GameSummary[];
  surprise?: GameSummary[];
  requests?: { comingSoon?: GameRequest[]; mostRequested?: GameRequest[]; recentlyAdded?: GameRequest[] };
  friendActivity?: FriendActivity[];
  recentAchievements?: RecentUnlock[];
}

/** GET "/home" with each of its lists present (empty where the server sent none). */
export function readHome(answer: unknown): HomeAnswer {
  const requests = memberOf(answer, 'requests');
  return {
    you: (recordOf(memberOf(answer, 'you')) ?? {}) as NonNullable<HomeAnswer['you']>,
    stats: (recordOf(memberOf(answer, 'stats')) ?? {}) as NonNullable<HomeAnswer['stats']>,
    featured: listIn(answer, 'featured'),
    continuePlaying: listIn(answer, 'continuePlaying'),
    friendsPlaying: listIn(answer, 'friendsPlaying'),
    recentlyAdded: listIn(answer, 'recentlyAdded'),
    popularHere: listIn(answer, 'popularHere'),
    acclaimed: listIn(answer, 'acclaimed'),
    surprise: listIn(answer, 'surprise'),
    requests: {
      comingSoon: listIn(requests, 'comingSoon'),
      mostRequested: listIn(requests, 'mostRequested'),
      recentlyAdded: listIn(requests, 'recentlyAdded'),
    },
    friendActivity: listIn(answer, 'friendActivity'),
    recentAchievements: listIn(answer, 'recentAchievements'),
  };
}

export const homeQuery = () =>
  queryOptions({
    queryKey: keys.home,
    queryFn: async () => readHome(await commands.get('/home')),
    staleTime: 30_000,
  });

export function greeting(hour: number): string {
  if (hour < 5) return 'Still up';
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export function summaryLine(home: HomeAnswer): string {
  const playing = home.friendsPlaying ?? [];
  if (playing.length === 1) return `${playing[0]!.profile.displayName} is playing ${playing[0]!.game.title}.`;
  if (playing.length > 1) return `${playing.length} friends are playing right now.`;
  const fresh = home.stats?.newThisWeek ?? 0;
  if (fresh > 0) return `${countOf(fresh, 'new game')} in the archive this week.`;
  const first = home.continuePlaying?.[0];
  if (first) return `Pick up ${first.title} where you left it.`;
  return `${countOf(home.stats?.games ?? 0, 'game')} waiting for you.`;
}

export function activityText(activity: FriendActivity): string {
  const game = activity.game?.title;
  switch (activity.kind) {
    case 'played':
      // An activity without a time says nothing of how long.
      return activity.seconds && activity.seconds > 0
        ? `played ${game || 'a game'} for ${formatPlayTime(activity.seconds)}`
        : `played ${game || 'a game'}`;
    case 'added-game':
      return `added ${game || 'a game'} to their library`;
    case 'unlocked-achievement':
      return `unlocked ${activity.achievement?.name || 'an achievement'}${game ? ` in ${game}` : ''}`;
    case 'posted':
      return activity.post?.title ? `posted "${activity.post.title}"` : 'shared a post';
    case 'friended':
      return 'made a new friend';
    default:
      return 'did something';
  }
}
