// The Social tab: the feed, friends and the member directory, the feed first on every visit.
import { useState } from 'react';
import clsx from 'clsx';
import { FeedView } from './FeedView';
import { FriendsView } from './FriendsView';
import { MembersView } from './MembersView';
import './social.css';

const VIEWS = [
  { id: 'feed', label: 'Feed' },
  { id: 'friends', label: 'Friends' },
  { id: 'members', label: 'Members' },
] as const;

type ViewId = (typeof VIEWS)[number]['id'];

export function SocialScreen({ onOpenProfile }: { onOpenProfile: (userId: string) => void }) {
  const [view, setView] = useState<ViewId>('feed');
  return (
    <section className="tab-content social" aria-label="Social">
      <h1 className="visually-hidden">Social</h1>
      <div className="segmented" role="tablist" aria-label="Social views">
        {VIEWS.map((v) => (
          <button
            key={v.id}
            type="button"
            role="tab"
            aria-selected={view === v.id}
            className={clsx('segment', view === v.id && 'active')}
            onClick={() => setView(v.id)}
          >
            {v.label}
          </button>
        ))}
      </div>
      {view === 'friends' ? (
        <FriendsView onOpenProfile={onOpenProfile} />
      ) : view === 'members' ? (
        <MembersView onOpenProfile={onOpenProfile} />
      ) : (
        <FeedView onOpenProfile={onOpenProfile} />
      )}
    </section>
  );
}
