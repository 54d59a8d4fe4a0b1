import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Plus, Search, X } from 'lucide-react';
import { useDebouncedValue } from '../lib/useDebouncedValue';
import { FINDER_NOTE_MAX, REQUEST_TITLE_MAX, searchQuery, type Suggestion } from './model';
import { SuggestionCard } from './SuggestionCard';
import { useRequestActions } from './useRequestActions';

export const SEARCH_DELAY_MS = 350;

export interface RequestFinderProps {
  text: string;
  onText: (text: string) => void;
  runningTitle: string | null;
  onOpen: (suggestion: Suggestion) => void;
  onAct: (suggestion: Suggestion) => void;
  onError: (failure: unknown) => void;
}

export function RequestFinder({ text, onText, runningTitle, onOpen, onAct, onError }: RequestFinderProps) {
  const trimmed = text.trim();
  const settled = useDebouncedValue(trimmed, SEARCH_DELAY_MS);
  const search = useQuery(searchQuery(settled));
  const { create } = useRequestActions();
  const [note, setNote] = useState('');
  const active = trimmed.length >= 2;
  const results = search.data ?? [];
  const finishedEmpty =
    active && settled === trimmed && search.isSuccess && !search.isPlaceholderData && !search.isFetching && results.length === 0;

  const submit = () => {
    const body: { title: string; note?: string } = { title: trimmed };
    const trimmedNote = note.trim();
    if (trimmedNote) body.note = trimmedNote;
    create.mutate(body, {
      onSuccess: () => {
        onText('');
        setNote('');
      },
      onError,
    });
  };

  return (
    <div className="request-finder">
      <div className="search-box">
        <Search size={16} aria-hidden="true" />
        {/* A plain field in the search role: WebKit would draw a second clear button of its
            own, reachable by pointer only, in a field of type "search". Escape clears as it did. */}
        <input
          type="text"
          role="searchbox"
          maxLength={REQUEST_TITLE_MAX}
          placeholder="Search for a game to request…"
          aria-label="Search for a game"
          value={text}
          onChange={(event) => onText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Escape' && text) {
              event.preventDefault();
              onText('');
            }
          }}
        />
        {text ? (
          <button type="button" className="icon-btn small-icon-btn" aria-label="Clear the search" title="Clear the search" onClick={() => onText('')}>
            <X size={14} aria-hidden="true" />
          </button>
        ) : null}
      </div>
      {active && search.isFetching && results.length === 0 ? (
        <p className="muted" role="status">
          Searching
        </p>
      ) : null}
      {active && results.length > 0 ? (
        <div className="suggestion-grid">
          {results.map((suggestion) => (
            <SuggestionCard
              key={suggestion.title}
              suggestion={suggestion}
              running={runningTitle === suggestion.title}
              onOpen={() => onOpen(suggestion)}
              onAct={() => onAct(suggestion)}
            />
          ))}
        </div>
      ) : null}
      {finishedEmpty ? (
        <form
          className="card request-finder-form"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <p className="muted">
            Nothing found for “{trimmed}”. Ask for it by name and the operator will take it from there.
          </p>
          <input
            className="input"
            maxLength={FINDER_NOTE_MAX}
            placeholder="Anything that would help find it — a year, a platform, a link"
            aria-label="Note"
            value={note}
            onChange={(event) => setNote(event.target.value)}
          />
          <button type="submit" className="btn btn-primary" disabled={create.isPending}>
            <Plus size={15} aria-hidden="true" />
            Request “{trimmed}”
          </button>
        </form>
      ) : null}
    </div>
  );
}
