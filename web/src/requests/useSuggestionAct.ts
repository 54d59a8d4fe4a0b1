import { useMutation, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { requestsKey, type Suggestion } from './model';
import { suggestionAction } from './SuggestionCard';

/** Backs, withdraws or requests a suggestion; every request list is fetched again after. */
export function useSuggestionAct(onError: (failure: unknown) => void) {
  const client = useQueryClient();
  const act = useMutation({
    mutationFn: (suggestion: Suggestion) => {
      const kind = suggestionAction(suggestion).kind;
      if (kind === 'request') return commands.post('/requests', { title: suggestion.title });
      const path = `/requests/${encodeURIComponent(suggestion.requestId ?? '')}/vote`;
      return kind === 'withdraw' ? commands.del(path) : commands.post(path);
    },
    onSuccess: () => client.invalidateQueries({ queryKey: requestsKey }),
    onError,
  });
  return { act, runningTitle: act.isPending ? (act.variables?.title ?? null) : null };
}
