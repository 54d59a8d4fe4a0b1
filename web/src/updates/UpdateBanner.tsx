import { useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Download, LoaderCircle, X } from 'lucide-react';
import { commands } from '../lib/commands';
import { useFocusNextStep } from '../lib/focus';
import { errorText } from '../lib/format';
import { clientVersionQuery, publicInfoQuery } from '../lib/queries';
import { isNewerVersion } from './version';
import './updates.css';

export const DISMISSED_KEY = 'quellmoor.update.dismissed';
const RECHECK_MS = 1_800_000;

function readDismissed(): string | null {
  try {
    return window.localStorage.getItem(DISMISSED_KEY);
  } catch {
    return null;
  }
}

/**
 * Offers the server's newer client. Only the back end's installer command acts
 * on it: the banner never opens an address that the server names.
 */
export function UpdateBanner() {
  const current = useQuery(clientVersionQuery()).data;
  const info = useQuery({ ...publicInfoQuery(), refetchInterval: RECHECK_MS }).data;
  const [dismissed, setDismissed] = useState(readDismissed);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // "Update now" turns disabled while the installer comes: the keyboard waits on the
  // banner, which says how it went.
  const banner = useRef<HTMLDivElement>(null);
  useFocusNextStep(running, () => banner.current);

  const offered = typeof info?.clientVersion === 'string' ? info.clientVersion : null;
  const fileName = typeof info?.downloadFileName === 'string' ? info.downloadFileName : '';
  if (!offered || fileName === '' || !isNewerVersion(current, offered) || dismissed === offered) return null;

  const update = () => {
    setRunning(true);
    commands.runClientInstaller().then(
      () => setRunning(false),
      (err: unknown) => {
        setRunning(false);
        setFailure(errorText(err));
      },
    );
  };
  const notNow = () => {
    try {
      window.localStorage.setItem(DISMISSED_KEY, offered);
    } catch {
      // Without storage the offer is put aside for this page only.
    }
    setDismissed(offered);
  };

  return (
    <div ref={banner} className="banner update-banner" role="status" tabIndex={-1}>
      <Download size={16} aria-hidden="true" />
      <div className="banner-text">
        <strong>Version {offered} is available</strong>{' '}
        <span className="muted small">
          {failure ?? `You are running ${current}. The installer will walk you through it.`}
        </span>
      </div>
      <button type="button" className="btn btn-primary" disabled={running} onClick={update}>
        {running ? (
          <>
            <LoaderCircle size={14} className="spin" aria-hidden="true" />
            Downloading…
          </>
        ) : (
          'Update now'
        )}
      </button>
      <button type="button" className="icon-btn" aria-label="Not now" title="Not now" onClick={notNow}>
        <X size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
