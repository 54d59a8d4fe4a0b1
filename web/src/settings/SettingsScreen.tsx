import { useState, type KeyboardEvent } from 'react';
import clsx from 'clsx';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Bug,
  CloudUpload,
  Download,
  EyeOff,
  HardDrive,
  LogOut,
  MonitorSmartphone,
  Palette,
  UserRound,
  type LucideIcon,
} from 'lucide-react';
import { CardSkeleton, ErrorLine } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { settingsQuery } from '../lib/queries';
import type { Settings } from '../lib/types';
import { AppearanceSection } from './AppearanceSection';
import { ProfileSection } from './ProfileSection';
import { SettingsSaver } from './saver';
import { AccountSection, DevicesSection, ReportsSection } from './AccountSections';
import { DownloadsSection, PrivacySection, SavesSection } from './MachineSections';
import type { SectionProps, SettingsChange } from './sectionProps';
import { StorageSection } from './StorageSection';
import './settings.css';

type SectionId = 'profile' | 'appearance' | 'storage' | 'downloads' | 'saves' | 'privacy' | 'devices' | 'reports' | 'account';

const SECTIONS: ReadonlyArray<{ id: SectionId; label: string; icon: LucideIcon }> = [
  { id: 'profile', label: 'Profile', icon: UserRound },
  { id: 'appearance', label: 'Appearance', icon: Palette },
  { id: 'storage', label: 'Storage', icon: HardDrive },
  { id: 'downloads', label: 'Downloads', icon: Download },
  { id: 'saves', label: 'Cloud saves', icon: CloudUpload },
  { id: 'privacy', label: 'Privacy', icon: EyeOff },
  { id: 'devices', label: 'Devices', icon: MonitorSmartphone },
  { id: 'reports', label: 'Your reports', icon: Bug },
  { id: 'account', label: 'Account', icon: LogOut },
];

/** The working copy of the settings and the one-at-a-time saving of it. */
function useSettingsDraft() {
  const client = useQueryClient();
  const query = useQuery(settingsQuery());
  const [draft, setDraft] = useState<Settings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [saver] = useState(
    () =>
      new SettingsSaver((next) => commands.updateSettings(next), {
        onSaved: (stored) => {
          setDraft(stored);
          client.setQueryData(keys.settings, stored);
          setSaved(true);
          setError(null);
          void client.invalidateQueries({ queryKey: keys.storageLocations });
        },
        onFailed: (failure) => setError(errorText(failure)),
      }),
  );
  const working = draft ?? query.data ?? null;
  const change: SettingsChange = (patch) => {
    if (!working) return;
    const next = { ...working, ...patch };
    setDraft(next);
    saver.save(next);
  };
  return { working, change, error, setError, saved };
}

export function SettingsScreen() {
  const { working, change, error, setError, saved } = useSettingsDraft();
  const [section, setSection] = useState<SectionId>('profile');

  const select = (index: number) => {
    const next = SECTIONS[(index + SECTIONS.length) % SECTIONS.length]!;
    setSection(next.id);
    document.getElementById(`tab-${next.id}`)?.focus();
  };
  const onNavKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const at = SECTIONS.findIndex((s) => s.id === section);
    const moves: Record<string, number> = {
      ArrowDown: at + 1,
      ArrowRight: at + 1,
      ArrowUp: at - 1,
      ArrowLeft: at - 1,
      Home: 0,
      End: SECTIONS.length - 1,
    };
    const target = moves[event.key];
    if (target === undefined) return;
    event.preventDefault();
    select(target);
  };

  return (
    <section className="tab-content settings" aria-label="Settings">
      <h1 className="visually-hidden">Settings</h1>
      <ErrorLine message={error} />
      {saved ? <p className="notice">Saved.</p> : null}
      {!working ? (
        <CardSkeleton rows={4} />
      ) : (
        <div className="settings-layout">
          <div className="settings-nav" role="tablist" aria-orientation="vertical" aria-label="Settings sections" onKeyDown={onNavKey}>
            {SECTIONS.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                id={`tab-${id}`}
                role="tab"
                aria-selected={id === section}
                aria-controls={`panel-${id}`}
                tabIndex={id === section ? 0 : -1}
                className={clsx('settings-nav-item', id === section && 'active')}
                onClick={() => setSection(id)}
              >
                <Icon size={15} aria-hidden="true" />
                {label}
              </button>
            ))}
          </div>
          <div key={section} id={`panel-${section}`} role="tabpanel" aria-labelledby={`tab-${section}`} className="settings-panel">
            <Section id={section} settings={working} change={change} onError={setError} />
          </div>
        </div>
      )}
    </section>
  );
}

function Section({ id, ...props }: { id: SectionId } & SectionProps) {
  switch (id) {
    case 'profile':
      return <ProfileSection onError={props.onError} />;
    case 'appearance':
      return <AppearanceSection {...props} />;
    case 'storage':
      return <StorageSection {...props} />;
    case 'downloads':
      return <DownloadsSection {...props} />;
    case 'saves':
      return <SavesSection {...props} />;
    case 'privacy':
      return <PrivacySection {...props} />;
    case 'devices':
      return <DevicesSection onError={props.onError} />;
    case 'reports':
      return <ReportsSection />;
    case 'account':
      return <AccountSection onError={props.onError} />;
  }
}
