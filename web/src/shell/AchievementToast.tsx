import { useLayoutEffect, useRef, type FocusEvent, type RefObject } from 'react';
import { Trophy } from 'lucide-react';
import { nearestStableControl, placeOf, type Place } from '../lib/focus';
import { useRealtime } from '../session/RealtimeProvider';
import type { PushMessage } from '../session/pushMessages';
import './shell.css';

function achievementName(message: PushMessage): string {
  const achievement = message.achievement;
  const name = achievement && typeof achievement === 'object' ? (achievement as { name?: unknown }).name : undefined;
  return typeof name === 'string' ? name : '';
}

export interface AchievementToastProps {
  /** Where the keyboard goes when the toast held it and nothing held it before. */
  mainArea: RefObject<HTMLElement | null>;
}

export function AchievementToast({ mainArea }: AchievementToastProps) {
  const { lastAchievement, dismissAchievement } = useRealtime();
  if (!lastAchievement) return null;
  return <Toast name={achievementName(lastAchievement)} mainArea={mainArea} onDismiss={dismissAchievement} />;
}

function Toast({ name, mainArea, onDismiss }: { name: string; mainArea: AchievementToastProps['mainArea']; onDismiss: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  // Where the keyboard was before the toast took it (a click, or Tab from the last friend).
  const before = useRef<Place | null>(null);
  const remember = (event: FocusEvent<HTMLButtonElement>) => {
    const from = event.relatedTarget;
    before.current = from instanceof Element ? placeOf(from) : null;
  };
  // Dismissed or timed out with the keyboard on it: it goes back, not to whatever stands
  // beside the toast at the end of the window (the friends rail, an open drawer's last
  // control). In the layout phase, before the page's guard would look.
  useLayoutEffect(() => {
    const toast = button.current;
    const main = mainArea.current;
    return () => {
      if (!toast || document.activeElement !== toast) return;
      (nearestStableControl(before.current, toast) ?? main)?.focus({ preventScroll: true });
    };
  }, [mainArea]);
  return (
    <button ref={button} type="button" className="toast" aria-live="polite" onFocus={remember} onClick={onDismiss}>
      <Trophy size={20} aria-hidden="true" />
      <span className="toast-text">
        <strong>Achievement unlocked</strong>
        <span className="muted small">{name}</span>
      </span>
    </button>
  );
}
