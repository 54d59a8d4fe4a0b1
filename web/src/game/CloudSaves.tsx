import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { CloudDownload, CloudUpload } from 'lucide-react';
import { Badge, LoadingState, Spinner } from '../lib/components/blocks';
import { countOf, errorText, formatBytes, formatRelativeTime } from '../lib/format';
import { keys } from '../lib/keys';
import type { SaveRule } from '../lib/types';
import { approvalOf } from '../saves/approval';
import { ApprovalQuestion } from '../saves/ApprovalQuestion';
import { restoreCloudSave, uploadSave } from '../saves/saveActions';
import { unusableOf } from '../saves/unusable';
import { saveBadge } from './detail';
import { saveStatusQuery } from './queries';
import { useFolderApproval } from './useFolderApproval';

interface CloudCopy {
  deviceName?: string | null;
  capturedAt?: string;
  sizeBytes?: number;
}

export interface CloudSavesProps {
  gameId: string;
  /** Names the game in the question before a folder of the member's is used. */
  title: string;
  rule: SaveRule;
  /** A restore under the running game would be overwritten by its next write. */
  isRunning?: boolean;
  onError: (text: string | null) => void;
}

export const CLOSE_FIRST = 'Close the game before restoring its save.';

/**
 * The cloud copy's size is that of its archive, not of the save's files: a copy that is
 * this machine's save has the one size the line above gives, another says what it is.
 */
function cloudSize(state: unknown, cloud: CloudCopy): string {
  return state === 'in-sync' ? '' : ` · ${formatBytes(cloud.sizeBytes ?? 0)} packed`;
}

export function CloudSaves({ gameId, title, rule, isRunning = false, onError }: CloudSavesProps) {
  const client = useQueryClient();
  const status = useQuery(saveStatusQuery(gameId, rule));
  const settle = {
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.saves(gameId) }),
    onError: (failure: unknown) => onError(errorText(failure)),
  };
  const push = useMutation({ mutationFn: (force: boolean) => uploadSave(gameId, rule, force), ...settle });
  const pull = useMutation({ mutationFn: (slotId: string) => restoreCloudSave(gameId, rule, slotId), ...settle });
  const approval = approvalOf(status.data);
  const asking = Boolean(approval && !approval.allowed);
  const { section, allow, allowing, withdraw, withdrawing } = useFolderApproval('saves', gameId, {
    approvals: approval ? [approval] : [],
    busy: push.isPending || pull.isPending,
    onError,
  });

  if (status.isPending) {
    return (
      <section ref={section} className="detail-section" aria-label="Cloud saves" tabIndex={-1}>
        <h3>Cloud saves</h3>
        <LoadingState label="Checking saves" />
      </section>
    );
  }

  // A folder of the member's is named and asked about before anything is read.
  if (asking && approval) {
    return (
      <section ref={section} className="detail-section" aria-label="Cloud saves" tabIndex={-1}>
        <h3>Cloud saves</h3>
        <ApprovalQuestion
          title={title}
          approval={approval}
          use="saves"
          allowing={allowing}
          onAllow={allow}
        />
      </section>
    );
  }

  // A failed status reads as unknown, with nothing to act on; so does a server that
  // could not be asked, with the folder's approval still there to withdraw.
  const unusable = unusableOf(status.data);
  const local = status.data?.local ?? null;
  const remote = status.data?.remote ?? null;
  const state = remote?.state;
  const slotId = typeof remote?.slotId === 'string' && remote.slotId ? remote.slotId : null;
  const cloud = (remote?.remote ?? null) as CloudCopy | null;
  const conflict = state === 'conflict';
  const [badgeText, tone] = saveBadge(state);

  return (
    <section ref={section} className="detail-section" aria-label="Cloud saves" tabIndex={-1}>
      <h3>Cloud saves</h3>
      <div className="save-status">
        {unusable ? null : <Badge tone={tone}>{badgeText}</Badge>}
        <span className="muted small">
          {unusable ??
            (local
              ? `${countOf(local.fileCount, 'file')} · ${formatBytes(local.sizeBytes)} · captured ${formatRelativeTime(local.capturedAt)}`
              : 'Nothing saved on this machine yet')}
        </span>
      </div>
      {cloud ? (
        <p className="muted small">
          Cloud copy from {cloud.deviceName || 'another device'}, {formatRelativeTime(cloud.capturedAt)}
          {cloudSize(state, cloud)}
        </p>
      ) : null}
      {conflict ? (
        <p className="conflict-note">
          This save changed here <em>and</em> on another device since the last sync. Pick which copy to keep — the other
          one stays in the cloud version history either way.
        </p>
      ) : null}
      <div className="detail-actions">
        <button type="button" className="btn" disabled={!local || push.isPending} onClick={() => push.mutate(conflict)}>
          {push.isPending ? <Spinner /> : <CloudUpload size={16} aria-hidden="true" />}
          {conflict ? 'Keep this machine’s' : 'Upload'}
        </button>
        <button
          type="button"
          className="btn"
          disabled={!slotId || !cloud || pull.isPending || isRunning}
          title={isRunning ? CLOSE_FIRST : undefined}
          onClick={() => slotId && !isRunning && pull.mutate(slotId)}
        >
          {pull.isPending ? <Spinner /> : <CloudDownload size={16} aria-hidden="true" />}
          {conflict ? 'Keep the cloud’s' : 'Download'}
        </button>
        {approval ? (
          <button
            type="button"
            className="btn btn-ghost"
            disabled={withdrawing}
            onClick={() => withdraw(approval.folder)}
          >
            Stop using this folder
          </button>
        ) : null}
      </div>
    </section>
  );
}
