import { useRef } from 'react';
import { ArrowUp, Check, Sparkles, Star } from 'lucide-react';
import { Artwork } from '../lib/components/media';
import { useFocusNextStep } from '../lib/focus';
import type { Suggestion } from './model';

export interface SuggestionActionProps {
  suggestion: Suggestion;
  running: boolean;
  onOpen: () => void;
  onAct: () => void;
}

/** What the card's and the drawer's action button says and does for a suggestion. */
export function suggestionAction(suggestion: Suggestion) {
  if (suggestion.inCatalog) return { kind: 'open', label: 'In the archive', icon: Check, primary: false } as const;
  if (suggestion.hasVoted) return { kind: 'withdraw', label: 'Backed', icon: Check, primary: false } as const;
  if (suggestion.requestId) return { kind: 'vote', label: 'Back it', icon: ArrowUp, primary: true } as const;
  return { kind: 'request', label: 'Request', icon: Sparkles, primary: true } as const;
}

export function ScoreBadge({ rating }: { rating: number }) {
  return (
    <span className="score-badge" title={`Rated ${rating} out of 100`}>
      <Star size={12} aria-hidden="true" />
      {rating}
    </span>
  );
}

export function SuggestionCard({ suggestion, running, onOpen, onAct }: SuggestionActionProps) {
  const action = suggestionAction(suggestion);
  const Icon = action.icon;
  // The action turns disabled while it runs: the keyboard stays with the suggestion.
  const open = useRef<HTMLButtonElement>(null);
  useFocusNextStep(running, () => open.current);
  return (
    <div className="suggestion-card">
      <button
        ref={open}
        type="button"
        className="suggestion-card-open"
        title={`${suggestion.gameId ? 'Open ' : 'More about '}${suggestion.title}`}
        onClick={onOpen}
      >
        <Artwork path={suggestion.coverUrl} alt={suggestion.title} fallbackText={suggestion.title} className="suggestion-card-art" />
        {suggestion.rating !== null && suggestion.rating !== undefined ? <ScoreBadge rating={suggestion.rating} /> : null}
        <strong className="suggestion-card-title">{suggestion.title}</strong>
        {suggestion.releaseYear ? <span className="muted small">{suggestion.releaseYear}</span> : null}
        {suggestion.summary ? <span className="muted small suggestion-card-summary">{suggestion.summary}</span> : null}
      </button>
      <button
        type="button"
        className={action.primary ? 'btn btn-primary small-btn' : 'btn btn-ghost small-btn'}
        disabled={running}
        onClick={action.kind === 'open' ? onOpen : onAct}
      >
        <Icon size={14} aria-hidden="true" />
        {action.label}
      </button>
    </div>
  );
}
