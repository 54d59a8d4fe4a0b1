import { Badge } from '../lib/components/blocks';
import { CapabilityBadges } from '../lib/components/media';
import { formatBytes, formatPlayTime, formatRelativeTime } from '../lib/format';
import type { InstalledGame } from '../lib/types';
import type { GameDetail } from './detail';

interface DetailFactsProps {
  game: GameDetail;
  installed: InstalledGame | null;
  /** Only what this machine knows of the game: the server's facts could not be read. */
  installedOnly?: boolean;
}

/** Play statistics, the texts, the capabilities and the genres. */
export function DetailFacts({ game, installed, installedOnly = false }: DetailFactsProps) {
  if (installedOnly) {
    return installed ? (
      <div className="detail-stats">
        <Stat label="On disk" value={formatBytes(installed.sizeBytes)} />
      </div>
    ) : null;
  }
  const achievements = game.achievementCount ?? 0;
  const { genres } = game;
  const summary = game.summary || null;
  const storyline = game.storyline && game.storyline !== summary ? game.storyline : null;
  return (
    <>
      <div className="detail-stats">
        <Stat label="Playtime" value={formatPlayTime(game.playSeconds ?? 0)} />
        <Stat label="Last played" value={formatRelativeTime(game.lastPlayedAt)} />
        {achievements > 0 ? <Stat label="Achievements" value={`${game.unlockedCount ?? 0} of ${achievements}`} /> : null}
        {installed ? <Stat label="On disk" value={formatBytes(installed.sizeBytes)} /> : null}
      </div>
      {summary ? <p className="detail-summary">{summary}</p> : null}
      {storyline ? <p className="detail-summary">{storyline}</p> : null}
      <CapabilityBadges
        hasSaveRule={Boolean(game.hasSaveRule)}
        achievementCount={achievements}
        unlockedCount={game.unlockedCount ?? 0}
      />
      {genres.length > 0 ? (
        <div className="tag-row">
          {genres.map((genre) => (
            <Badge key={genre}>{genre}</Badge>
          ))}
        </div>
      ) : null}
    </>
  );
}

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="stat">
      <span className="muted small">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
