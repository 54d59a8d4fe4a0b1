import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { Lock, Trophy } from 'lucide-react';
import { LoadingState, ProgressBar } from '../lib/components/blocks';
import { formatRelativeTime } from '../lib/format';
import type { Achievement } from './detail';
import { achievementsQuery } from './queries';

const FIRST = 8;

export function AchievementsSection({ gameId }: { gameId: string }) {
  const query = useQuery(achievementsQuery(gameId));
  const [all, setAll] = useState(false);
  if (query.isPending) return <LoadingState label="Loading achievements" />;
  const list = query.data ?? [];
  if (list.length === 0) return null;
  const unlocked = list.filter((a) => a.unlockedAt != null).length;
  const shown = all ? list : list.slice(0, FIRST);
  return (
    <section className="detail-section" aria-label="Achievements">
      <h3>
        <Trophy size={16} aria-hidden="true" /> Achievements{' '}
        <span className="muted small">
          {unlocked} of {list.length}
        </span>
      </h3>
      <ProgressBar value={(unlocked / list.length) * 100} label="Achievements unlocked" />
      <ul className="achievement-list">
        {shown.map((achievement) => (
          <AchievementRow key={achievement.id} achievement={achievement} />
        ))}
      </ul>
      {list.length > FIRST ? (
        <button type="button" className="btn btn-ghost small-btn" onClick={() => setAll((v) => !v)}>
          {all ? 'Show fewer' : `Show all ${list.length}`}
        </button>
      ) : null}
    </section>
  );
}

function AchievementRow({ achievement }: { achievement: Achievement }) {
  const locked = achievement.unlockedAt == null;
  const [iconFailed, setIconFailed] = useState(false);
  const meta = !locked
    ? formatRelativeTime(achievement.unlockedAt)
    : typeof achievement.globalPercent === 'number'
      ? `${achievement.globalPercent}%`
      : null;
  return (
    <li className={clsx('achievement', locked && 'locked')}>
      <span className="achievement-icon">
        {achievement.iconUrl && !iconFailed ? (
          <img src={achievement.iconUrl} alt="" loading="lazy" onError={() => setIconFailed(true)} />
        ) : (
          <Trophy size={18} aria-hidden="true" />
        )}
        {locked ? (
          <span className="lock-badge">
            <Lock size={10} aria-hidden="true" />
            <span className="visually-hidden">Locked</span>
          </span>
        ) : null}
      </span>
      <span className="achievement-text">
        <strong>{achievement.name}</strong>
        {achievement.description ? <span className="muted small">{achievement.description}</span> : null}
      </span>
      {meta ? <span className="achievement-meta muted small">{meta}</span> : null}
    </li>
  );
}
