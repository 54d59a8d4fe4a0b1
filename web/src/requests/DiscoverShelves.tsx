import { useQuery } from '@tanstack/react-query';
import { Sparkles } from 'lucide-react';
import { discoverQuery, type Suggestion } from './model';
import { SuggestionCard } from './SuggestionCard';

export interface DiscoverShelvesProps {
  runningTitle: string | null;
  onOpen: (suggestion: Suggestion) => void;
  onAct: (suggestion: Suggestion) => void;
}

export function DiscoverShelves({ runningTitle, onOpen, onAct }: DiscoverShelvesProps) {
  const discover = useQuery(discoverQuery());
  if (discover.isPending) {
    return (
      <div className="suggestion-strip" role="status" aria-label="Loading suggestions">
        {Array.from({ length: 6 }, (_, i) => (
          <div key={i} className="skeleton skeleton-cover" />
        ))}
      </div>
    );
  }
  const shelves = discover.data ?? [];
  return (
    <>
      {shelves.map((shelf) => (
        <section key={shelf.id} className="discover-shelf" aria-label={shelf.label}>
          <h2 className="discover-shelf-head">
            <Sparkles size={15} aria-hidden="true" /> {shelf.label} <span className="muted small">{shelf.hint}</span>
          </h2>
          <div className="suggestion-strip">
            {(shelf.items ?? []).map((suggestion) => (
              <SuggestionCard
                key={suggestion.title}
                suggestion={suggestion}
                running={runningTitle === suggestion.title}
                onOpen={() => onOpen(suggestion)}
                onAct={() => onAct(suggestion)}
              />
            ))}
          </div>
        </section>
      ))}
    </>
  );
}
