import { useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { HardDrive } from 'lucide-react';
import { Badge, ErrorLine, Modal, ProgressBar } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { useFocusNextStep } from '../lib/focus';
import { errorText, formatBytes } from '../lib/format';
import type { StorageLocation } from '../lib/types';
import { installFit, unpackLocation, usedPercent, volumeFit } from './fit';
import { storageLocationsQuery } from './queries';
import './downloads.css';

/** The game an install dialog is opened for (a list's summary or the drawer's detail). */
export interface InstallTarget {
  id: string;
  title: string;
  sizeBytes: number;
}

export interface InstallDialogProps {
  game: InstallTarget;
  onClose: () => void;
  /** Runs once the download has been queued, before the dialog closes. */
  onStarted?: () => void;
}

export function InstallDialog({ game, onClose, onStarted }: InstallDialogProps) {
  const locations = useQuery(storageLocationsQuery());
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const needed = Math.max(0, game.sizeBytes || 0);
  const list = locations.data ?? [];
  const unpackInto = unpackLocation(list);
  const unpackShort = unpackInto !== null && !volumeFit(unpackInto, needed).fits;

  // While the locations load the keyboard waits on the heading (on Cancel, a quick Enter
  // would cancel); once they show, it goes to the first it can start on, unless the member
  // moved on meanwhile. While a download is being started they are all disabled: the
  // heading again.
  const heading = useRef<HTMLHeadingElement>(null);
  const picks = useRef<HTMLDivElement>(null);
  useFocusNextStep(
    locations.isPending,
    () => picks.current?.querySelector<HTMLElement>('.storage-location-pick:not(:disabled)'),
    () => heading.current,
  );
  useFocusNextStep(starting, () => heading.current);

  const start = (location: StorageLocation) => {
    setStarting(true);
    setError(null);
    commands.startDownload(game.id, location.path).then(
      () => {
        onStarted?.();
        onClose();
      },
      (failure: unknown) => {
        setStarting(false);
        setError(errorText(failure));
      },
    );
  };

  return (
    <Modal title={`Install ${game.title}`} onClose={onClose} focusHeading={locations.isPending} headingRef={heading}>
      <p className="muted install-size">
        <HardDrive size={15} aria-hidden="true" />
        {formatBytes(needed)} needed
      </p>
      <ErrorLine message={error} />
      {locations.isPending ? (
        <p className="muted">Looking at your drives…</p>
      ) : list.length === 0 ? (
        <p className="muted">No install location is configured. Add one under Settings → Downloads, then try again.</p>
      ) : (
        <>
          {unpackShort && unpackInto ? (
            <p className="install-unpack-short" role="note">
              Not enough room to unpack it: the game is unpacked into <span className="path">{unpackInto.path}</span>, which
              has {formatBytes(unpackInto.available_bytes)} free.
            </p>
          ) : null}
          <div ref={picks} className="storage-locations">
            {list.map((location) => (
              <LocationPick
                key={location.path}
                location={location}
                unpackInto={unpackInto}
                needed={needed}
                busy={starting}
                onPick={start}
              />
            ))}
          </div>
        </>
      )}
      <div className="modal-actions">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

interface LocationPickProps {
  location: StorageLocation;
  unpackInto: StorageLocation | null;
  needed: number;
  busy: boolean;
  onPick: (location: StorageLocation) => void;
}

function LocationPick({ location, unpackInto, needed, busy, onPick }: LocationPickProps) {
  const { receive, unpackShort, shortWhileUnpacking, canStart } = installFit(location, unpackInto, needed);
  const tooltip = shortWhileUnpacking
    ? `Not enough free space to download and unpack this game here: it needs ${formatBytes(2 * needed)} while it is unpacked`
    : !receive.fits
    ? 'Not enough free space for this game'
    : unpackShort && unpackInto
      ? `Not enough free space to unpack this game in ${unpackInto.path}`
      : location.path;
  return (
    <button
      type="button"
      className="storage-location storage-location-pick"
      title={tooltip}
      disabled={!canStart || busy}
      onClick={() => onPick(location)}
    >
      <span className="storage-location-head">
        <span className="path truncate">{location.path}</span>
        {location.is_default ? <Badge tone="info">Default</Badge> : null}
        {!receive.fits ? <Badge tone="danger">Not enough room</Badge> : null}
        {receive.tight ? <Badge tone="warning">Tight fit</Badge> : null}
      </span>
      <ProgressBar value={usedPercent(location)} label={`Space used on ${location.path}`} />
      <span className="muted small">
        {formatBytes(location.available_bytes)} free of {formatBytes(location.total_bytes)}
        {receive.fits ? ` · ${formatBytes(receive.leftAfter)} left after` : ''}
      </span>
    </button>
  );
}
