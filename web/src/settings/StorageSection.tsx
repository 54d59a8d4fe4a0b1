import { useQuery } from '@tanstack/react-query';
import { FolderPlus, Star, Trash2 } from 'lucide-react';
import { Badge, ErrorLine, ProgressBar, SectionHeader } from '../lib/components/blocks';
import { pickFolder } from '../lib/dialogs';
import { errorText, formatBytes } from '../lib/format';
import type { StorageLocation } from '../lib/types';
import { storageLocationsQuery } from '../downloads/queries';
import type { SectionProps } from './sectionProps';
import { addFolder, makeDefault, removeFolder } from './storage';

export function StorageSection({ settings, change, onError }: SectionProps) {
  const locations = useQuery(storageLocationsQuery()).data ?? [];
  const folders = [settings.installDir, ...settings.extraInstallDirs];

  const add = async () => {
    let picked: string | null;
    try {
      picked = await pickFolder('Add a storage location');
    } catch (failure) {
      onError(errorText(failure));
      return;
    }
    if (!picked) return;
    const patch = addFolder(settings, picked);
    if (patch) change(patch);
  };

  return (
    <>
      <SectionHeader
        title="Storage locations"
        subtitle="Where games install to. Installing a game offers a choice whenever more than one is set up."
      />
      {folders.map((folder, index) => (
        <Location
          key={`${index}:${folder}`}
          folder={folder}
          isDefault={index === 0}
          location={locations.find((entry) => entry.path === folder)}
          onMakeDefault={() => {
            const patch = makeDefault(settings, folder);
            if (patch) change(patch);
          }}
          onRemove={() => change(removeFolder(settings, folder))}
        />
      ))}
      <button type="button" className="btn" onClick={() => void add()}>
        <FolderPlus size={15} aria-hidden="true" />
        Add a location
      </button>
    </>
  );
}

interface LocationProps {
  folder: string;
  isDefault: boolean;
  location: StorageLocation | undefined;
  onMakeDefault: () => void;
  onRemove: () => void;
}

function Location({ folder, isDefault, location, onMakeDefault, onRemove }: LocationProps) {
  const total = location?.total_bytes ?? 0;
  const used = location && total > 0 ? ((total - location.available_bytes) / total) * 100 : 0;
  return (
    <div className="storage-location card" role="group" aria-label={folder}>
      <div className="row">
        <span className="path spacer">{folder}</span>
        {isDefault ? <Badge tone="info">Default</Badge> : null}
      </div>
      {/* Another user could swap what goes there: the back end refuses new downloads and installs. */}
      <ErrorLine message={location?.warning} />
      <ProgressBar value={used} label={`Space used on ${folder}`} />
      <div className="row">
        <span className="muted small spacer">
          {location ? `${formatBytes(location.available_bytes)} free of ${formatBytes(total)}` : 'Checking…'}
        </span>
        {isDefault ? null : (
          <>
            <button type="button" className="btn btn-ghost small-btn" onClick={onMakeDefault}>
              <Star size={14} aria-hidden="true" />
              Make default
            </button>
            <button type="button" className="btn btn-ghost small-btn" onClick={onRemove}>
              <Trash2 size={14} aria-hidden="true" />
              Remove
            </button>
          </>
        )}
      </div>
    </div>
  );
}
