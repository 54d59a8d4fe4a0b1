import { useMutation, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { refreshAfterGameChange } from '../lib/gameChanged';
import { firstSaveRule } from '../lib/gameRules';
import { useSaveCheckBeforePlay } from '../saves/useSaveCheckBeforePlay';
import { launchOptions } from './detail';
import { rulesQuery } from './queries';

export interface LaunchRequest {
  gameId: string;
  /**
   * Only the detail drawer's Play sets this: it reads the game's rules, brings
   * a newer cloud save down and starts the game with its launch rule. Cards,
   * list rows and the game menu start the game by its id alone.
   */
  checkSavesFirst?: { title: string };
}

/** Starts a game; on success everything that shows the game's state is refreshed. */
export function useLaunchGame() {
  const client = useQueryClient();
  const checkBeforePlay = useSaveCheckBeforePlay();
  return useMutation({
    mutationFn: async ({ gameId, checkSavesFirst }: LaunchRequest) => {
      if (!checkSavesFirst) return commands.launch(gameId);
      // Until the rules have answered there is no save rule to check, and the game
      // would start on an older local save: wait for them. Rules that cannot be
      // read leave Play without the check and without a launch rule.
      const rules = await client.ensureQueryData(rulesQuery(gameId)).catch(() => null);
      await checkBeforePlay(gameId, checkSavesFirst.title, firstSaveRule(rules));
      return commands.launch(gameId, launchOptions(rules));
    },
    onSuccess: () => refreshAfterGameChange(client),
  });
}
