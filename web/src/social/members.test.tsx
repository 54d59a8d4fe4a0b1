import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { MembersView } from './MembersView';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import type { Person } from './types';

const member = (n: number, extra: Partial<Person> = {}): Person => ({
  userId: `u-${n}`,
  username: `member${n}`,
  displayName: `Member ${n}`,
  avatarUrl: null,
  presence: 'offline',
  playingGameTitle: null,
  ...extra,
});

/** A directory of 45 members answering pages like the archive does. */
function directory({ path }: Record<string, unknown>) {
  const url = new URL(String(path), 'http://x');
  const query = url.searchParams.get('query') ?? '';
  const all = Array.from({ length: 45 }, (_, i) =>
    member(i + 1, i === 0 ? { presence: 'in-game', playingGameTitle: 'Lanterns' } : i === 1 ? { presence: 'online' } : {}),
  ).filter((m) => m.username.includes(query));
  const offset = Number(url.searchParams.get('offset'));
  const limit = Number(url.searchParams.get('limit'));
  return { items: all.slice(offset, offset + limit), total: all.length };
}

const rows = () => within(screen.getByRole('region', { name: 'Members' })).queryAllByRole('listitem');

describe('members view', () => {
  it('pages by 30, shows only the next page after Show more, and a new search starts at 0 again', async () => {
    const backend = signedInBackend({ api_get: directory });
    const opened: string[] = [];
    renderWithClient(<MembersView onOpenProfile={(id) => opened.push(id)} />);
    expect(await screen.findByText('45 on this server')).toBeTruthy();
    expect(rows()).toHaveLength(30);
    expect(rows().slice(0, 3).map((r) => r.querySelector('.person-link-text')?.textContent)).toEqual([
      'Member 1Playing Lanterns',
      'Member 2Online',
      'Member 3@member3',
    ]);
    fireEvent.click(within(rows()[2]!).getByRole('button'));
    expect(opened).toEqual(['u-3']);

    fireEvent.click(screen.getByRole('button', { name: 'Show more' }));
    await waitFor(() => expect(rows()).toHaveLength(15));
    expect(rows()[0]!.textContent).toContain('Member 31');
    expect(screen.queryByRole('button', { name: 'Show more' })).toBeNull();

    fireEvent.change(screen.getByRole('searchbox', { name: 'Find a member' }), { target: { value: 'member4' } });
    expect(await screen.findByText('7 on this server')).toBeTruthy();
    expect(backend.callsOf('api_get').map((c) => c.args!.path)).toEqual([
      '/members?offset=0&limit=30',
      '/members?offset=30&limit=30',
      '/members?query=member4&offset=0&limit=30',
    ]);
  });

  it('says so when nobody matches', async () => {
    signedInBackend({}, { '/members?query=q&offset=0&limit=30': { items: [], total: 0 }, '/members?offset=0&limit=30': { items: [member(1)], total: 1 } });
    renderWithClient(<MembersView onOpenProfile={() => {}} />);
    await screen.findByText('1 on this server');
    fireEvent.change(screen.getByRole('searchbox', { name: 'Find a member' }), { target: { value: 'q' } });
    expect(await screen.findByText('Nobody found')).toBeTruthy();
    expect(screen.queryByText(/on this server/)).toBeNull();
  });
});
