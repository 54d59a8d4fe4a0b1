import { useRef, useState, type FormEvent } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Bug, Check } from 'lucide-react';
import { ErrorLine, Modal } from '../lib/components/blocks';
import { commands } from '../lib/commands';
import { readDiagnostics } from '../lib/diagnostics';
import { useFocusNextStep } from '../lib/focus';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { clientVersionQuery } from '../lib/queries';
import { bugSeverities, bugSeverityLabels, DEFAULT_BUG_SEVERITY, type BugSeverity } from '../shared/enums';
import { checkBody, problemReportBody, type ProblemReportBody } from '../shared/schemas';
import './updates.css';

const DIAGNOSTICS_LIMIT = 8000;
const PLATFORM_LIMIT = 120;

/** The report as it is sent: built at the moment of sending, with the diagnostics as they are then. */
export function buildReport(
  fields: { title: string; body: string; severity: BugSeverity },
  gameId: string | null,
  clientVersion: string | null,
): ProblemReportBody {
  const log = readDiagnostics().join('\n');
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return {
    title: fields.title.trim(),
    body: fields.body.trim(),
    severity: fields.severity,
    gameId,
    clientVersion,
    platform: agent ? agent.slice(0, PLATFORM_LIMIT) : null,
    diagnostics: log === '' ? null : log.slice(0, DIAGNOSTICS_LIMIT),
  };
}

export interface ReportProblemDialogProps {
  gameId: string | null;
  onClose: () => void;
}

export function ReportProblemDialog({ gameId, onClose }: ReportProblemDialogProps) {
  const client = useQueryClient();
  const clientVersion = useQuery(clientVersionQuery()).data ?? null;
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  const [severity, setSeverity] = useState<BugSeverity>(DEFAULT_BUG_SEVERITY);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);

  const ready = title.trim().length >= 3 && body.trim() !== '';
  // "Send report" turns disabled while the report goes out, and "Thanks" then takes the
  // form's place: the keyboard waits on the dialog's heading, which says so.
  const heading = useRef<HTMLHeadingElement>(null);
  useFocusNextStep(sent ? 'sent' : sending, () => heading.current);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (sending || !ready) return;
    const checked = checkBody(problemReportBody, buildReport({ title, body, severity }, gameId, clientVersion));
    if (!checked.ok) {
      setError(checked.message);
      return;
    }
    setSending(true);
    commands.post('/bugs', checked.body).then(
      () => {
        setSent(true);
        void client.invalidateQueries({ queryKey: keys.bugsMine });
      },
      (failure: unknown) => {
        setSending(false);
        setError(errorText(failure));
      },
    );
  };

  if (sent) {
    return (
      <Modal title="Thanks" onClose={onClose} headingRef={heading}>
        <p className="report-sent">
          <Check size={16} aria-hidden="true" />
          Reported. You will get a notification when someone has looked at it, and you can see where it got to under
          Settings.
        </p>
        <div className="modal-actions">
          <button type="button" className="btn btn-primary" onClick={onClose}>
            Close
          </button>
        </div>
      </Modal>
    );
  }

  return (
    <Modal title="Report a problem" onClose={onClose} headingRef={heading}>
      <ErrorLine message={error} />
      <form className="report-form" onSubmit={submit}>
        <label className="field">
          <span>What happened?</span>
          <input
            className="input"
            maxLength={160}
            placeholder="Downloads stall at 90%"
            required
            value={title}
            onChange={(event) => setTitle(event.target.value)}
          />
        </label>
        <label className="field">
          <span>How bad is it?</span>
          <select className="input" value={severity} onChange={(event) => setSeverity(event.target.value as BugSeverity)}>
            {bugSeverities.map((id) => (
              <option key={id} value={id}>
                {bugSeverityLabels[id]}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>Anything else</span>
          <textarea
            className="input"
            rows={5}
            maxLength={4000}
            placeholder="What you were doing, and what you expected instead."
            required
            value={body}
            onChange={(event) => setBody(event.target.value)}
          />
        </label>
        <p className="muted small">Your client version and recent app errors are attached so nobody has to ask.</p>
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={sending || !ready}>
            <Bug size={14} aria-hidden="true" />
            {sending ? 'Sending…' : 'Send report'}
          </button>
        </div>
      </form>
    </Modal>
  );
}
