import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { SectionHeader } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { errorText, formatBytes } from '../lib/format';
import { keys } from '../lib/keys';
import { mutesQuery, saveUsageQuery } from './queries';
import type { SectionProps } from './sectionProps';
import { Toggle } from './Toggle';

export function DownloadsSection({ settings, change }: SectionProps) {
  return (
    <>
      <SectionHeader title="Downloads and installs" />
      <label className="field">
        <span>Download connections</span>
        <input
          type="range"
          min={1}
          max={16}
          value={settings.downloadConcurrency}
          onChange={(event) => change({ downloadConcurrency: Number(event.target.value) })}
        />
        <span className="muted small">
          {settings.downloadConcurrency} connections at a time. More helps on a fast connection with many small files,
          and hurts on a slow one.
        </span>
      </label>
      <Toggle
        label="Verify downloads"
        hint="Verify chunks while they arrive; older servers fall back to checking the finished file."
        checked={settings.verifyDownloads}
        onChange={(verifyDownloads) => change({ verifyDownloads })}
      />
    </>
  );
}

const INTERVALS: ReadonlyArray<[number, string]> = [
  [0, 'Only when the game closes'],
  [5, 'Every 5 minutes'],
  [15, 'Every 15 minutes'],
  [30, 'Every 30 minutes'],
  [60, 'Every hour'],
];

export function SavesSection({ settings, change }: SectionProps) {
  const usage = useQuery(saveUsageQuery()).data;
  return (
    <>
      <SectionHeader title="Cloud saves" />
      <Toggle
        label="Sync saves automatically"
        hint="Keeps this machine's saves and the cloud's in step without you thinking about it. Turning it off leaves the buttons on each game's page working."
        checked={settings.syncSaves}
        onChange={(syncSaves) => change({ syncSaves })}
      />
      {settings.syncSaves ? (
        <div className="settings-subgroup">
          <Toggle
            label="Upload when a game closes"
            hint="The other half of automatic. Without it the cloud copy stays at whenever you last pressed Upload."
            checked={settings.autoSyncOnExit}
            onChange={(autoSyncOnExit) => change({ autoSyncOnExit })}
          />
          <Toggle
            label="Catch up on sign-in"
            hint="Uploads anything this machine is ahead on when the app starts — a crash or a power cut ends a session with nothing sent."
            checked={settings.autoSyncOnStart}
            onChange={(autoSyncOnStart) => change({ autoSyncOnStart })}
          />
          <label className="field">
            <span>Back up while playing</span>
            <select
              className="input"
              value={settings.autoSyncIntervalMinutes}
              onChange={(event) => change({ autoSyncIntervalMinutes: Number(event.target.value) })}
            >
              {INTERVALS.map(([minutes, label]) => (
                <option key={minutes} value={minutes}>
                  {label}
                </option>
              ))}
            </select>
            <span className="muted small">
              A long session that ends in a crash loses everything since it started. Uploading part-way through costs
              bandwidth and, for a game that keeps its save file open, can capture a half-written one.
            </span>
          </label>
        </div>
      ) : null}
      <Toggle
        label="Ask before overwriting"
        hint="When both this machine and the cloud have changed, choose which copy to keep instead of picking the newer one."
        checked={settings.promptOnSaveConflict}
        onChange={(promptOnSaveConflict) => change({ promptOnSaveConflict })}
      />
      {usage?.usage ? (
        <p className="muted small">
          {formatBytes(usage.usage.bytes)} used across {usage.usage.slots} save slots ({usage.usage.versions} versions
          kept){usage.quotaBytes > 0 ? ` of ${formatBytes(usage.quotaBytes)}` : ''}.
        </p>
      ) : null}
    </>
  );
}

export function PrivacySection({ settings, change, onError }: SectionProps) {
  const client = useQueryClient();
  const muted = useQuery(mutesQuery()).data ?? [];
  const unmute = useMutation({
    mutationFn: (userId: string) => commands.del(`/messages/mutes/${encodeURIComponent(userId)}`),
    onSuccess: () => client.invalidateQueries({ queryKey: keys.messages }),
    onError: (failure) => onError(errorText(failure)),
  });
  return (
    <>
      <SectionHeader title="Privacy and presence" />
      <Toggle
        label="Share what I'm playing"
        hint="Turn this off to appear online without naming the game. Your profile's own privacy setting still applies on top."
        checked={settings.shareActivity}
        onChange={(shareActivity) => change({ shareActivity })}
      />
      <Toggle
        label="Minimize when a game starts"
        checked={settings.minimizeOnLaunch}
        onChange={(minimizeOnLaunch) => change({ minimizeOnLaunch })}
      />
      <div className="settings-subsection">
        <h3 className="settings-subheading">Muted people</h3>
        {muted.length === 0 ? (
          <p className="muted small">
            Nobody. Right-click anything somebody wrote in Messages to mute them — their messages fold away and stop
            counting towards your unread badge. They are never told.
          </p>
        ) : (
          <ul className="muted-people">
            {muted.map((person) => (
              <li key={person.userId} className="row">
                <span className="spacer">
                  <strong>{person.displayName}</strong>
                  <span className="muted small"> @{person.username}</span>
                </span>
                <button
                  type="button"
                  className="btn btn-ghost small-btn"
                  disabled={unmute.isPending}
                  onClick={() => unmute.mutate(person.userId)}
                >
                  Unmute
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </>
  );
}
