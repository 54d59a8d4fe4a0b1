import { useRef } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { useFocusNextStep } from '../lib/focus';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import type { SaveApproval } from '../saves/approval';

/** What the member lets Quellmoor do in a folder: read and replace saves, or read records. */
export type FolderApprovalKind = 'saves' | 'reads';

type FolderCommand = (gameId: string, folder: string) => Promise<unknown>;

const ALLOW: Record<FolderApprovalKind, FolderCommand> = {
  saves: (gameId, folder) => commands.allowSaveFolder(gameId, folder),
  reads: (gameId, folder) => commands.allowRuleFolder(gameId, folder),
};

const WITHDRAW: Record<FolderApprovalKind, FolderCommand> = {
  saves: (gameId, folder) => commands.withdrawSaveFolder(gameId, folder),
  reads: (gameId, folder) => commands.withdrawRuleFolder(gameId, folder),
};

export interface FolderApprovalOptions {
  /** The folders the section shows, as the back end answered them (none while it loads). */
  approvals: readonly SaveApproval[];
  /** Other actions of the section whose controls turn disabled while they run. */
  busy?: boolean;
  onError: (text: string | null) => void;
}

/**
 * The approval of the folders one section of a game asks about, for cloud saves or for
 * achievement records: Allow and withdraw, what each refreshes, and where the keyboard
 * waits meanwhile. The section puts `section` on its region.
 */
export function useFolderApproval(kind: FolderApprovalKind, gameId: string, { approvals, busy = false, onError }: FolderApprovalOptions) {
  const client = useQueryClient();
  const settle = {
    onSuccess: () => {
      // An approval for saves covers the rule files inside its folder too (read only), so
      // the achievements question for a folder it covers is asked again with it.
      if (kind === 'saves') void client.invalidateQueries({ queryKey: keys.saves(gameId) });
      void client.invalidateQueries({ queryKey: keys.ruleFolders(gameId) });
    },
    onError: (failure: unknown) => onError(errorText(failure)),
  };
  const allow = useMutation({ mutationFn: (folder: string) => ALLOW[kind](gameId, folder), ...settle });
  const withdraw = useMutation({ mutationFn: (folder: string) => WITHDRAW[kind](gameId, folder), ...settle });

  // Allow and withdraw give way to each other, and the section's other actions turn
  // disabled while they run: the keyboard waits on the section, whose text tells how it
  // went. So it does once an answer has changed what is asked, which the page may draw
  // without ever drawing a press pending (an answer quicker than the next render, an
  // approval given or withdrawn elsewhere).
  const section = useRef<HTMLElement>(null);
  useFocusNextStep(busy || allow.isPending || withdraw.isPending, () => section.current);
  const answers = approvals.map((approval) => `${approval.allowed ? 'allowed' : 'asked'} ${approval.folder}`).join('\n');
  useFocusNextStep(answers, (before) => (before ? section.current : null));

  return {
    section,
    allow: (folder: string) => allow.mutate(folder),
    allowing: allow.isPending,
    withdraw: (folder: string) => withdraw.mutate(folder),
    withdrawing: withdraw.isPending,
  };
}
