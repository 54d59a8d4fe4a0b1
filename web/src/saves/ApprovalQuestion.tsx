import { approvalQuestionParts, type ApprovalUse, type SaveApproval } from './approval';

export interface ApprovalQuestionProps {
  title: string;
  approval: SaveApproval;
  use: ApprovalUse;
  /** The approval is on its way: Allow waits. */
  allowing: boolean;
  /** Called with the folder as the back end named it: what the approval covers. */
  onAllow: (folder: string) => void;
}

/** The question before a folder of the member's is used, the title and the folder each set apart, and Allow. */
export function ApprovalQuestion({ title, approval, use, allowing, onAllow }: ApprovalQuestionProps) {
  const parts = approvalQuestionParts(title, approval, use);
  return (
    <>
      <p className="approval-question">
        “<bdi className="approval-title">{parts.title}</bdi>”{parts.between}
        <bdi className="path">{parts.folder}</bdi>
        {parts.after}
      </p>
      <div className="detail-actions">
        <button type="button" className="btn btn-primary" disabled={allowing} onClick={() => onAllow(approval.folder)}>
          Allow
        </button>
      </div>
    </>
  );
}
