import type { ReactNode } from 'react';
import { CircleCheck, Clock, Sparkles, Trophy, type LucideIcon } from 'lucide-react';
import { Artwork, Avatar } from '../lib/components/media';
import { formatRelativeTime } from '../lib/format';
import { useImageUrl } from '../lib/images';
import { RequestRow } from '../requests/RequestRow';
import type { GameRequest } from '../requests/model';
import { activityText, type FriendActivity, type FriendPlaying, type HomeAnswer, type HomeGame, type RecentUnlock } from './model';

export function FriendsPlayingRow({ entries, onOpenGame }: { entries: FriendPlaying[]; onOpenGame: (game: HomeGame) => void }) {
  return (
    <section className="home-friends-playing" aria-label="Friends are playing">
      <h2>Friends are playing</h2>
      <div className="home-friends-playing-row">
        {entries.map((entry) => (
          <button key={`${entry.profile.userId}-${entry.game.id}`} type="button" className="home-friend-playing" onClick={() => onOpenGame(entry.game)}>
            <Artwork path={entry.game.art?.cover} alt={entry.game.title} fallbackText={entry.game.title} className="home-friend-playing-art" />
            <span className="home-friend-playing-text">
              <strong>{entry.profile.displayName}</strong>
              <span className="muted small truncate">{entry.game.title}</span>
              {entry.profile.playingSince ? (
                <span className="muted small">since {formatRelativeTime(entry.profile.playingSince)}</span>
              ) : null}
            </span>
          </button>
        ))}
      </div>
    </section>
  );
}

function RequestPanel({ title, hint, icon: Icon, requests, onOpenGameId }: { title: string; hint: string; icon: LucideIcon; requests: GameRequest[]; onOpenGameId: (id: string) => void }) {
  return (
    <section className="home-panel" aria-label={title}>
      <h2>
        <Icon size={15} aria-hidden="true" /> {title}
      </h2>
      <p className="muted small">{hint}</p>
      <div className="request-list">
        {requests.map((request) => (
          <RequestRow key={request.id} request={request} onOpenGameId={onOpenGameId} />
        ))}
      </div>
    </section>
  );
}

export function RequestPanels({ requests, onOpenGameId }: { requests: HomeAnswer['requests']; onOpenGameId: (id: string) => void }) {
  const comingSoon = requests?.comingSoon ?? [];
  const most = requests?.mostRequested ?? [];
  const granted = requests?.recentlyAdded ?? [];
  return (
    <>
      {comingSoon.length > 0 || most.length > 0 ? (
        <div className="home-columns">
          {comingSoon.length > 0 ? (
            <RequestPanel title="Coming soon" hint="Asked for, and on the way" icon={Clock} requests={comingSoon} onOpenGameId={onOpenGameId} />
          ) : null}
          {most.length > 0 ? (
            <RequestPanel title="Most requested" hint="Back one and it moves up the list" icon={Sparkles} requests={most} onOpenGameId={onOpenGameId} />
          ) : null}
        </div>
      ) : null}
      {granted.length > 0 ? (
        <RequestPanel title="Recently granted" hint="Requests that made it into the archive" icon={CircleCheck} requests={granted} onOpenGameId={onOpenGameId} />
      ) : null}
    </>
  );
}

function Column({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="home-panel" aria-label={title}>
      <h2>{title}</h2>
      {hint ? <p className="muted small">{hint}</p> : null}
      {children}
    </section>
  );
}

function UnlockIcon({ path }: { path: string | null }) {
  const url = useImageUrl(path);
  return url ? <img className="home-unlock-icon" src={url} alt="" /> : <Trophy size={14} aria-hidden="true" />;
}

export function ActivityColumns({ activity, unlocks }: { activity: FriendActivity[]; unlocks: RecentUnlock[] }) {
  return (
    <div className="home-columns">
      <Column title="Friend activity" hint="The last few things they did">
        {activity.length === 0 ? (
          <p className="muted">Nothing yet. Add some friends from the Social tab and their activity shows up here.</p>
        ) : (
          // It scrolls: focusable, so that the keyboard scrolls it too.
          <ul className="activity-list capped" tabIndex={0} aria-label="Friend activity">
            {activity.map((item) => (
              <li key={item.id}>
                <Avatar url={item.actor?.avatarUrl} name={item.actor?.displayName} size={30} accent={item.actor?.accentColor} presence={item.actor?.presence} />
                <span>
                  <strong>{item.actor?.displayName}</strong> {activityText(item)}
                  <span className="muted"> · {formatRelativeTime(item.createdAt)}</span>
                </span>
              </li>
            ))}
          </ul>
        )}
      </Column>
      <Column title="Recent unlocks">
        {unlocks.length === 0 ? (
          <p className="muted">No achievements unlocked yet.</p>
        ) : (
          <ul className="activity-list">
            {unlocks.map((unlock) => (
              <li key={unlock.id}>
                <UnlockIcon path={unlock.iconUrl} />
                <span>
                  <strong>{unlock.name}</strong>
                  <span className="muted"> · {formatRelativeTime(unlock.unlockedAt)}</span>
                </span>
              </li>
            ))}
          </ul>
        )}
      </Column>
    </div>
  );
}
