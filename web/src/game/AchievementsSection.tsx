import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { Lock, Trophy } from 'lucide-react';
import { LoadingState, ProgressBar } from '../lib/components/blocks';
import { formatRelativeTime } from '../lib/format';
import type { AchievementRule } from '../lib/types';
import { ApprovalQuestion } from '../saves/ApprovalQuestion';
import type { Achievement } from './detail';
import { achievementsQuery, ruleFoldersQuery, rulesQuery } from './queries';
import { useFolderApproval } from './useFolderApproval';

const FIRST = 8;

export interface AchievementsSectionProps {
  gameId: string;
  /** Names the game in the question before a folder of the member's is read. */
  title: string;
  /** Only an installed game's files are read. */
  installed: boolean;
  onError: (text: string | null) => void;
}

/** The rule files' templates, each once, in the rules' order. */
function templatesOf(rules: readonly AchievementRule[]): string[] {
  const out: string[] = [];
  for (const rule of rules) {
    const template = rule.sourceTemplate;
    if (typeof template === 'string' && !out.includes(template)) out.push(template);
  }
  return out;
}

export function AchievementsSection({ gameId, title, installed, onError }: AchievementsSectionProps) {
  const query = useQuery(achievementsQuery(gameId));
  const rules = useQuery({ ...rulesQuery(gameId), enabled: installed });
  const templates = templatesOf(rules.data?.achievements ?? []);
  // A rule file outside the game's own places is read only once the member lets
  // Quellmoor read its folder: each such folder is asked about here, once.
  const folders = useQuery({ ...ruleFoldersQuery(gameId, templates), enabled: installed && templates.length > 0 });
  const asked = installed ? (folders.data?.asked ?? []) : [];
  const { section, allow, allowing, withdraw, withdrawing } = useFolderApproval('reads', gameId, { approvals: asked, onError });
  const [all, setAll] = useState(false);
  if (query.isPending) return <LoadingState label="Loading achievements" />;
  const list = query.data ?? [];
  if (list.length === 0) return null;
  const unlocked = list.filter((a) => a.unlockedAt != null).length;
  const shown = all ? list : list.slice(0, FIRST);
  return (
    <section ref={section} className="detail-section" aria-label="Achievements" tabIndex={-1}>
      <h3>
        <Trophy size={16} aria-hidden="true" /> Achievements{' '}
        <span className="muted small">
          {unlocked} of {list.length}
        </span>
      </h3>
      {installed
        ? folders.data?.unusable.map((sentence) => (
            <p key={sentence} className="muted small">
              {sentence}
            </p>
          ))
        : null}
      {asked.map((folder) =>
        folder.allowed ? (
          <div key={folder.folder} className="detail-actions">
            <button
              type="button"
              className="btn btn-ghost"
              disabled={withdrawing}
              onClick={() => withdraw(folder.folder)}
            >
              Stop reading {folder.display}
            </button>
          </div>
        ) : (
          <ApprovalQuestion
            key={folder.folder}
            title={title}
            approval={folder}
            use="achievement records"
            allowing={allowing}
            onAllow={allow}
          />
        ),
      )}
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
