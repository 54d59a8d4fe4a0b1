import { CloudDownload } from 'lucide-react';
import { dismissSaveNotice, useSaveNotices } from './notices';
import './saves.css';

/** The shell's stack of save notices; each goes away when clicked. */
export function SaveNotices() {
  const notices = useSaveNotices();
  if (notices.length === 0) return null;
  return (
    <div className="save-notices" role="status" aria-live="polite">
      {notices.map((notice) => (
        <button key={notice.id} type="button" className="save-notice" onClick={() => dismissSaveNotice(notice.id)}>
          <CloudDownload size={20} aria-hidden="true" />
          <span className="save-notice-text">
            <strong>{notice.title}</strong>
            <span className="muted small">{notice.text}</span>
          </span>
        </button>
      ))}
    </div>
  );
}
