import { useState } from 'react';
import clsx from 'clsx';
import { CloudUpload, Trophy } from 'lucide-react';
import { useImageUrl } from '../images';
import { initials } from '../format';
import { isHexColor } from '../answers';

/** Remembers a failed load until the address changes. */
function useFailedFor(url: string | null) {
  const [failed, setFailed] = useState(false);
  const [shownUrl, setShownUrl] = useState(url);
  // A new address gets a fresh try, decided before that render is painted.
  if (shownUrl !== url) {
    setShownUrl(url);
    setFailed(false);
  }
  return [url !== null && failed, () => setFailed(true)] as const;
}

export interface ArtworkProps {
  path: string | null | undefined;
  alt: string;
  className?: string;
  fallbackText?: string;
}

export function Artwork({ path, alt, className, fallbackText }: ArtworkProps) {
  const url = useImageUrl(path);
  const [failed, markFailed] = useFailedFor(url);
  if (!url || failed) {
    // An empty alt text marks a decorative picture (its name is read beside it): so is the stand-in.
    const named = alt ? { role: 'img', 'aria-label': alt } : { 'aria-hidden': true };
    // The initials are drawn by the style sheet from the attribute: a picture's stand-in, they
    // are no text of a button that holds it (whose name says what the picture would).
    return <div className={clsx('artwork placeholder', className)} {...named} data-initials={initials(fallbackText || alt)} />;
  }
  return <img className={clsx('artwork', className)} src={url} alt={alt} loading="lazy" onError={markFailed} />;
}

export type Presence = 'online' | 'in-game' | 'away' | 'offline';

const PRESENCE_NAMES: Record<string, string> = { online: 'Online', 'in-game': 'In game', away: 'Away' };

export interface AvatarProps {
  url: string | null | undefined;
  name: string | null | undefined;
  size?: number;
  accent?: string | null;
  presence?: Presence | string | null;
}

export function Avatar({ url, name, size = 32, accent, presence }: AvatarProps) {
  const address = useImageUrl(url);
  const [failed, markFailed] = useFailedFor(address);
  return (
    <span className="avatar-wrap" style={{ width: size, height: size }}>
      {address && !failed ? (
        <img className="avatar" src={address} alt="" onError={markFailed} />
      ) : (
        <span
          className="avatar placeholder"
          aria-hidden="true"
          // A member chooses the accent: anything but a hex colour (an address, more
          // declarations) would reach the style sheet, so it gets the default instead.
          style={{ background: isHexColor(accent) ? accent : 'var(--ink-700)', fontSize: Math.max(10, size * 0.4) }}
        >
          {initials(name)}
        </span>
      )}
      {presence && presence !== 'offline' ? (
        <span
          className={clsx('presence-dot', presence)}
          role="img"
          aria-label={PRESENCE_NAMES[presence] ?? presence}
          title={presence}
        />
      ) : null}
    </span>
  );
}

export interface CapabilityBadgesProps {
  hasSaveRule: boolean;
  achievementCount: number;
  unlockedCount?: number;
  compact?: boolean;
}

export function CapabilityBadges({ hasSaveRule, achievementCount, unlockedCount = 0, compact = false }: CapabilityBadgesProps) {
  const iconSize = compact ? 11 : 13;
  const saveTitle = hasSaveRule
    ? 'Cloud saves are set up: your saves follow you between machines.'
    : 'No cloud-save rule, so saves for this game stay on this machine.';
  const hasAchievements = achievementCount > 0;
  const achievementTitle = hasAchievements
    ? `${achievementCount} achievements tracked${unlockedCount > 0 ? `, ${unlockedCount} unlocked` : ''}.`
    : 'No achievements set up for this game.';
  const achievementLabel = !hasAchievements
    ? 'No achievements'
    : unlockedCount > 0
      ? `${unlockedCount}/${achievementCount} achievements`
      : `${achievementCount} achievements`;
  return (
    <div className={clsx('capabilities', compact && 'compact')}>
      <span className={clsx('capability', hasSaveRule && 'on')} title={saveTitle}>
        <CloudUpload size={iconSize} aria-hidden="true" />
        {compact ? null : <span>Cloud saves</span>}
      </span>
      <span className={clsx('capability', hasAchievements && 'on')} title={achievementTitle}>
        <Trophy size={iconSize} aria-hidden="true" />
        {compact ? null : <span>{achievementLabel}</span>}
      </span>
    </div>
  );
}
