import clsx from 'clsx';
import { useQuery } from '@tanstack/react-query';
import { Bug, Download, Swords } from 'lucide-react';
import { Avatar } from '../lib/components/media';
import { unreadMessagesQuery } from '../lib/queries';
import { DRAG_REGION } from '../lib/window';
import { useSession } from '../session/SessionProvider';
import { CustomButtons } from './CustomButtons';
import { TABS, type TabId } from './tabs';
import './shell.css';

export interface SidebarProps {
  tab: TabId;
  onTab: (tab: TabId) => void;
  onHoverTab: (tab: TabId) => void;
  downloadCount: number;
  onDownloads: () => void;
  onReportBug: () => void;
}

function Pill({ count }: { count: number }) {
  return count > 0 ? <span className="pill">{count}</span> : null;
}

export function Sidebar({ tab, onTab, onHoverTab, downloadCount, onDownloads, onReportBug }: SidebarProps) {
  const { session } = useSession();
  const unread = useQuery({ ...unreadMessagesQuery(), enabled: session !== null }).data ?? 0;
  const username = session?.username ?? '';

  return (
    <nav className="sidebar" aria-label="Quellmoor">
      <div className="brand" {...DRAG_REGION}>
        <Swords size={22} aria-hidden="true" />
        <span>Quellmoor</span>
      </div>
      <ul className="nav">
        {TABS.map(({ id, label, icon: Icon }) => (
          <li key={id}>
            <button
              type="button"
              className={clsx('nav-item', id === tab && 'active')}
              aria-current={id === tab ? 'page' : undefined}
              onClick={() => onTab(id)}
              onPointerEnter={() => onHoverTab(id)}
              onFocus={() => onHoverTab(id)}
            >
              <Icon size={18} aria-hidden="true" />
              <span className="truncate">{label}</span>
              {id === 'messages' ? <Pill count={unread} /> : null}
            </button>
          </li>
        ))}
      </ul>
      <CustomButtons placement="sidebar" />
      <div className="sidebar-foot">
        <button type="button" className="nav-item" onClick={onReportBug}>
          <Bug size={18} aria-hidden="true" />
          <span className="truncate">Report a problem</span>
        </button>
        <button type="button" className="nav-item" onClick={onDownloads}>
          <Download size={18} aria-hidden="true" />
          <span className="truncate">Downloads</span>
          <Pill count={downloadCount} />
        </button>
        <button type="button" className="nav-item user" onClick={() => onTab('settings')}>
          <Avatar url={null} name={username || '?'} size={24} />
          <span className="truncate">{username}</span>
        </button>
      </div>
    </nav>
  );
}
