// The member directory: everyone on this server, a page at a time.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Search, Users } from 'lucide-react';
import { EmptyState, LoadingState, SectionHeader } from '../lib/components/blocks';
import { PersonButton, presenceText } from './people';
import { MEMBERS_PAGE, membersQuery } from './queries';

export function MembersView({ onOpenProfile }: { onOpenProfile: (userId: string) => void }) {
  const [search, setSearch] = useState('');
  const [offset, setOffset] = useState(0);
  const members = useQuery(membersQuery(search, offset));
  const page = members.data;
  const shown = page?.items ?? [];
  const total = page?.total ?? 0;
  const loading = members.isFetching;

  return (
    <div className="members-view">
      <label className="search-box">
        <Search size={16} aria-hidden="true" />
        <input
          type="search"
          aria-label="Find a member"
          placeholder="Find a member by username…"
          value={search}
          onChange={(event) => {
            setSearch(event.target.value);
            setOffset(0);
          }}
        />
      </label>
      <section className="social-section" aria-label="Members">
        <SectionHeader title="Members" subtitle={total > 0 ? `${total.toLocaleString()} on this server` : undefined} />
        {members.isPending ? (
          <LoadingState label="Loading members" />
        ) : shown.length === 0 ? (
          <EmptyState title="Nobody found" message="Try a different search." />
        ) : (
          <ul className="person-list">
            {shown.map((person) => (
              <li key={person.userId} className="person-row">
                <PersonButton person={person} line={presenceText(person, `@${person.username}`)} onOpen={onOpenProfile} />
              </li>
            ))}
          </ul>
        )}
        {page && offset + shown.length < total ? (
          <button type="button" className="btn btn-ghost show-more" disabled={loading} onClick={() => setOffset(offset + MEMBERS_PAGE)}>
            <Users size={15} aria-hidden="true" />
            Show more
          </button>
        ) : null}
      </section>
    </div>
  );
}
