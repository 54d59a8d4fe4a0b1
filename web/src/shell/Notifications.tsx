import { createElement, useEffect, useRef, useState } from 'react';
import clsx from 'clsx';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Bell,
  Bug,
  Heart,
  Megaphone,
  MessageSquare,
  Trophy,
  UserCheck,
  UserPlus,
  X,
  type LucideIcon,
} from 'lucide-react';
import { commands } from '../lib/commands';
import { formatRelativeTime } from '../lib/format';
import { keys } from '../lib/keys';
import { notificationsQuery, type NotificationList } from '../lib/queries';
import type { ServerNotification } from '../lib/types';
import './shell.css';

const KIND_ICONS: Record<string, LucideIcon> = {
  'friend-request': UserPlus,
  'friend-accepted': UserCheck,
  'post-comment': MessageSquare,
  'post-reaction': Heart,
  achievement: Trophy,
  announcement: Megaphone,
  'bug-report': Bug,
};

/** A kind the client does not know yet still gets the bell. */
export function notificationIcon(kind: string): LucideIcon {
  return Object.hasOwn(KIND_ICONS, kind) ? KIND_ICONS[kind]! : Bell;
}

const ignore = () => undefined;

export function Notifications({ tab }: { tab: string }) {
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const { data } = useQuery(notificationsQuery());
  const unread = data?.unreadCount ?? 0;
  const items = data?.items ?? [];

  // A change of tab closes the menu before that render is painted.
  const [shownTab, setShownTab] = useState(tab);
  if (shownTab !== tab) {
    setShownTab(tab);
    setOpen(false);
  }

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    const onPointer = (event: PointerEvent) => {
      if (!wrap.current?.contains(event.target as Node | null)) setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointer);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer);
    };
  }, [open]);

  const queryClient = useQueryClient();
  const toggle = () => {
    if (!open && unread > 0) {
      commands.post('/notifications/read-all').catch(ignore);
      // The badge follows at once; a fetch under way would bring the old count back, so
      // it is dropped, and the next poll corrects the count should the request fail.
      // The rows keep their unread look while the menu is open, so the new ones stand out.
      void queryClient.cancelQueries({ queryKey: keys.notifications });
      queryClient.setQueryData<NotificationList>(keys.notifications, (list) => (list ? { ...list, unreadCount: 0 } : list));
    }
    setOpen(!open);
  };

  return (
    <div className="notif-wrap" ref={wrap}>
      <button
        type="button"
        className="icon-btn"
        aria-label={unread > 0 ? `Notifications (${unread} unread)` : 'Notifications'}
        aria-expanded={open}
        title="Notifications"
        onClick={toggle}
      >
        <Bell size={17} aria-hidden="true" />
        {unread > 0 ? <span className="dot-badge" data-badge={unread} aria-hidden="true" /> : null}
      </button>
      {open ? (
        <div className="notif-menu" role="region" aria-label="Notifications">
          {items.length === 0 ? (
            <p className="muted small notif-empty">Nothing new.</p>
          ) : (
            items.map((item) => <NotificationRow key={item.id} item={item} />)
          )}
        </div>
      ) : null}
    </div>
  );
}

function NotificationRow({ item }: { item: ServerNotification }) {
  const queryClient = useQueryClient();
  const dismiss = useMutation({
    mutationFn: () => commands.del(`/notifications/${encodeURIComponent(item.id)}`),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: keys.notifications }),
  });
  return (
    <div className={clsx('notif', !item.readAt && 'unread')}>
      <span className="notif-icon" aria-hidden="true">
        {item.icon ? item.icon : createElement(notificationIcon(item.kind), { size: 15 })}
      </span>
      <div className="notif-text">
        {item.readAt ? null : <span className="notif-new">New</span>}
        <strong>{item.title}</strong>
        {item.body ? <span className="muted small">{item.body}</span> : null}
        <span className="muted small">{formatRelativeTime(item.createdAt)}</span>
      </div>
      <button
        type="button"
        className="icon-btn small-icon-btn"
        aria-label={`Dismiss ${item.title}`}
        title="Dismiss"
        disabled={dismiss.isPending}
        onClick={() => dismiss.mutate()}
      >
        <X size={13} aria-hidden="true" />
      </button>
    </div>
  );
}
