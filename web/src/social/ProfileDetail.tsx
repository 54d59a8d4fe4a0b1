// What a profile shows to those allowed to see it: bio, links, numbers, games and posts.
import { useQueryClient } from '@tanstack/react-query';
import { Clock, Gamepad2, Link as LinkIcon, Star, Trophy } from 'lucide-react';
import { commands } from '../lib/commands';
import { Artwork } from '../lib/components/media';
import { formatDate, formatPlayTime, formatRelativeTime } from '../lib/format';
import { useImageUrl } from '../lib/images';
import { LinkedText, safeWebAddress } from './LinkedText';
import { PostCard } from './PostCard';
import { socialKeys } from './queries';
import type { Showcase } from './types';

const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0).toLocaleString();
const ignore = () => undefined;

function AchievementIcon({ url }: { url: string | null }) {
  const address = useImageUrl(url);
  return address ? <img className="profile-achievement-icon" src={address} alt="" /> : <Trophy size={18} aria-hidden="true" />;
}

export function ProfileDetail({ showcase }: { showcase: Showcase }) {
  const client = useQueryClient();
  const { profile, topGames, recentAchievements, posts } = showcase;
  const refresh = () => client.invalidateQueries({ queryKey: socialKeys.showcase(profile.userId) });
  const links = profile.links ?? [];

  return (
    <div className="profile-detail">
      {profile.bio ? <LinkedText text={profile.bio} className="profile-bio" /> : null}
      {links.length > 0 ? (
        <div className="profile-links">
          {links.map((link, i) => {
            const href = safeWebAddress(link.url);
            return (
              <button
                key={i}
                type="button"
                className="chip"
                title={link.url}
                disabled={!href}
                onClick={() => href && void commands.openExternal(href).catch(() => undefined)}
              >
                <LinkIcon size={12} aria-hidden="true" /> {link.label}
              </button>
            );
          })}
        </div>
      ) : null}
      {profile.favoriteGame ? (
        <section className="profile-section" aria-label="Their favourite">
          <h3>
            <Star size={14} aria-hidden="true" /> Their favourite
          </h3>
          <div className="profile-game">
            <Artwork path={profile.favoriteGame.coverUrl} alt={profile.favoriteGame.title} className="profile-cover" />
            <strong>{profile.favoriteGame.title}</strong>
          </div>
        </section>
      ) : null}
      <dl className="profile-numbers">
        <div>
          <dd>{number(profile.gameCount)}</dd>
          <dt>Games</dt>
        </div>
        <div>
          <dd>{formatPlayTime(profile.totalPlaySeconds)}</dd>
          <dt>Hours played</dt>
        </div>
        <div>
          <dd>{number(profile.achievementCount)}</dd>
          <dt>Achievements</dt>
        </div>
        <div>
          <dd>{number(profile.friendCount)}</dd>
          <dt>Friends</dt>
        </div>
      </dl>
      <p className="muted small">Joined {formatDate(profile.createdAt)}</p>
      {topGames.length > 0 ? (
        <section className="profile-section" aria-label="Most played">
          <h3>
            <Gamepad2 size={14} aria-hidden="true" /> Most played
          </h3>
          <ul className="profile-games">
            {topGames.map((entry) => (
              <li key={entry.game.id} className="profile-game">
                <Artwork path={entry.game.coverUrl} alt={entry.game.title} className="profile-cover" />
                <span className="profile-game-text">
                  <strong className="truncate">{entry.game.title}</strong>
                  <span className="muted small">{formatPlayTime(entry.totalSeconds)}</span>
                </span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {recentAchievements.length > 0 ? (
        <section className="profile-section" aria-label="Recent achievements">
          <h3>
            <Trophy size={14} aria-hidden="true" /> Recent achievements
          </h3>
          <ul className="profile-achievements">
            {recentAchievements.map((a) => (
              <li key={a.id}>
                <AchievementIcon url={a.iconUrl} />
                <span>{a.name}</span>
                <span className="muted small">
                  <Clock size={11} aria-hidden="true" /> {formatRelativeTime(a.unlockedAt)}
                </span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <section className="profile-section" aria-label="Posts">
        <h3>Posts</h3>
        {posts.length === 0 ? (
          <p className="muted small">No posts yet.</p>
        ) : (
          posts.map((post) => <PostCard key={post.id} post={post} onRefresh={refresh} onError={ignore} headingLevel={4} />)
        )}
      </section>
    </div>
  );
}
