import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { keys } from '../lib/keys';
import { CardSkeleton, EmptyState, ErrorLine } from '../lib/components/blocks';
import { errorText } from '../lib/format';
import { useSession } from '../session/SessionProvider';
import { PostCard } from '../social/PostCard';
import { AnnouncementComposer } from './AnnouncementComposer';
import { newsQuery } from './queries';
import './news.css';

export interface NewsScreenProps {
  onOpenProfile: (userId: string) => void;
}

export function NewsScreen({ onOpenProfile }: NewsScreenProps) {
  const client = useQueryClient();
  const { isAdmin } = useSession();
  const [error, setError] = useState<string | null>(null);
  const news = useQuery(newsQuery());
  const refresh = () => {
    void client.invalidateQueries({ queryKey: keys.news });
    void client.invalidateQueries({ queryKey: keys.notifications });
  };
  const showError = (failure: unknown) => setError(errorText(failure));
  const posts = news.data ?? [];

  return (
    <section className="tab-content news" aria-label="News">
      <header className="news-head">
        <h1>News</h1>
        <p className="muted">Announcements from whoever runs this archive. Anyone can reply.</p>
      </header>
      <ErrorLine message={error} />
      {isAdmin ? <AnnouncementComposer onPosted={refresh} onError={showError} onStart={() => setError(null)} /> : null}
      {news.isPending ? (
        <CardSkeleton rows={3} />
      ) : posts.length === 0 ? (
        <EmptyState
          title="Nothing announced yet"
          message={
            isAdmin
              ? 'Post something above and everyone will see it here and in their notifications.'
              : 'When the archive has news, it turns up here.'
          }
        />
      ) : (
        <div className="news-list">
          {posts.map((post) => (
            <PostCard key={post.id} post={post} onRefresh={refresh} onError={showError} onOpenProfile={onOpenProfile} />
          ))}
        </div>
      )}
    </section>
  );
}
