import { useCallback, useState, type ReactNode } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { keys } from '../lib/keys';
import type { SaveRule, Settings } from '../lib/types';
import { pullNewerCloudSave, type ConflictChoice, type SaveConflict } from './beforePlay';
import { backupFolderOf, showSaveNotice } from './notices';
import { SaveConflictDialog } from './SaveConflictDialog';

interface OpenQuestion {
  conflict: SaveConflict;
  answer: (choice: ConflictChoice) => void;
}

export interface SaveCheckBeforePlay {
  /**
   * The first step of the drawer's Play, for an installed game with its first
   * save rule (null: none); resolves when the game may start.
   */
  checkBeforePlay: (gameId: string, title: string, rule: SaveRule | null) => Promise<void>;
  /** The conflict question while it is open; render it in the drawer. */
  dialog: ReactNode;
}

export function useSaveCheckBeforePlay(): SaveCheckBeforePlay {
  const queryClient = useQueryClient();
  const [question, setQuestion] = useState<OpenQuestion | null>(null);

  const checkBeforePlay = useCallback(
    (gameId: string, title: string, rule: SaveRule | null) =>
      pullNewerCloudSave(gameId, title, rule, {
        settings: queryClient.getQueryData<Settings>(keys.settings),
        ask: (conflict) =>
          new Promise<ConflictChoice>((resolve) =>
            setQuestion({
              conflict,
              answer: (choice) => {
                setQuestion(null);
                resolve(choice);
              },
            }),
          ),
        onReplacedAutomatically: (conflict, folder) =>
          showSaveNotice(
            'The cloud’s save was used',
            `${conflict.title}: the cloud’s copy replaced this machine’s, which is kept in ${backupFolderOf(folder)}.`,
          ),
        onChanged: () => void queryClient.invalidateQueries({ queryKey: keys.saves(gameId) }),
      }),
    [queryClient],
  );

  const dialog = question ? <SaveConflictDialog conflict={question.conflict} onChoose={question.answer} /> : null;
  return { checkBeforePlay, dialog };
}
