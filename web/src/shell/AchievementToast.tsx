import { Trophy } from 'lucide-react';
import { useRealtime } from '../session/RealtimeProvider';
import type { PushMessage } from '../session/pushMessages';
import './shell.css';

function achievementName(message: PushMessage): string {
  const achievement = message.achievement;
  const name = achievement && typeof achievement === 'object' ? (achievement as { name?: unknown }).name : undefined;
  return typeof name === 'string' ? name : '';
}

export function AchievementToast() {
  const { lastAchievement, dismissAchievement } = useRealtime();
  if (!lastAchievement) return null;
  return (
    <button type="button" className="toast" aria-live="polite" onClick={dismissAchievement}>
      <Trophy size={20} aria-hidden="true" />
      <span className="toast-text">
        <strong>Achievement unlocked</strong>
        <span className="muted small">{achievementName(lastAchievement)}</span>
      </span>
    </button>
  );
}
