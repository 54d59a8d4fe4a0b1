import { useRef } from 'react';
import { Badge } from '../lib/components/blocks';
import { Artwork } from '../lib/components/media';
import { Drawer, DrawerClose } from '../lib/components/overlay';
import { useFocusNextStep } from '../lib/focus';
import type { Suggestion } from './model';
import { ScoreBadge, suggestionAction } from './SuggestionCard';

export interface SuggestionDrawerProps {
  suggestion: Suggestion;
  running: boolean;
  onAct: () => void;
  onClose: () => void;
}

export function SuggestionDrawer({ suggestion, running, onAct, onClose }: SuggestionDrawerProps) {
  const action = suggestionAction(suggestion);
  const Icon = action.icon;
  const label = action.kind === 'request' ? 'Request it' : action.label;
  // The action turns disabled while it runs: the keyboard waits on the title.
  const heading = useRef<HTMLHeadingElement>(null);
  useFocusNextStep(running, () => heading.current);
  return (
    <Drawer label={suggestion.title} narrow className="suggestion-drawer" onClose={onClose}>
      <div className="drawer-head">
        <span className="spacer" />
        <DrawerClose onClose={onClose} />
      </div>
        <div className="drawer-body">
          <Artwork path={suggestion.coverUrl} alt={suggestion.title} fallbackText={suggestion.title} className="suggestion-drawer-art" />
          <h2 ref={heading} tabIndex={-1}>
            {suggestion.title}
          </h2>
          <div className="row">
            {suggestion.releaseYear ? <Badge>{suggestion.releaseYear}</Badge> : null}
            {suggestion.rating !== null && suggestion.rating !== undefined ? <ScoreBadge rating={suggestion.rating} /> : null}
            {suggestion.status ? <Badge tone="info">Already asked for</Badge> : null}
          </div>
          {suggestion.summary ? <p>{suggestion.summary}</p> : <p className="muted">No description was published for this one.</p>}
          <p className="muted">
            This is not in the archive. Asking for it puts it on the operator’s list, and the more people back it the
            higher it climbs.
          </p>
          <div className="row">
            {action.kind === 'open' ? null : (
              <button type="button" className="btn btn-primary btn-lg" disabled={running} onClick={onAct}>
                <Icon size={16} aria-hidden="true" /> {label}
              </button>
            )}
            <button type="button" className="btn btn-ghost" onClick={onClose}>
              Close
            </button>
          </div>
        </div>
    </Drawer>
  );
}
