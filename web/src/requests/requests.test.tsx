import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { signedInBackend } from '../test/fakeBackend';
import { renderWithClient, testQueryClient } from '../test/render';
import { prefetchTab } from '../shell/tabs';
import { RequestsScreen } from './RequestsScreen';
import { RequestDialog } from './RequestDialog';
import type { GameRequest, Suggestion } from './model';
import { deferred } from '../test/deferred';
import { dropFocusFromDisabled } from '../test/focus';

const day = new Date(Date.now() - 86_400_000).toISOString();
const req = (over: Partial<GameRequest>): GameRequest => ({
  id: 'r-1', title: 'Quiet Harbour', status: 'pending', votes: 3, hasVoted: false, gameId: null,
  note: 'The 2011 one.', adminNote: null, createdAt: day, ...over,
});
const suggestion = (over: Partial<Suggestion>): Suggestion => ({
  title: 'Ridge Runners', coverUrl: null, rating: 74, releaseYear: 2009, summary: 'Bikes.', requestId: null,
  hasVoted: false, status: null, gameId: null, inCatalog: false, ...over,
});

const ALL = '/requests?sort=votes&limit=100';
const rows = [
  req({}),
  req({ id: 'r-2', title: 'Glass Cathedral', votes: 0, hasVoted: true, adminNote: 'Looking for it.' }),
  req({ id: 'r/3', title: 'Deepwater', status: 'added', gameId: 'g-deep', votes: 1, note: null }),
];
const paths = {
  '/requests/digest': { counts: { pending: 2, 'coming-soon': 0, added: 1 }, mostRequested: [rows[0]], comingSoon: [], recentlyAdded: [], yours: [] },
  [ALL]: rows,
  [`${ALL}&status=denied`]: [],
  '/requests/discover': { shelves: [{ id: 's1', label: 'Well loved', hint: 'Rated highly', items: [suggestion({}), suggestion({ title: 'Deepwater', gameId: 'g-deep', inCatalog: true })] }] },
  '/requests/search?q=zz': { results: [] },
  '/requests/search?q=ri': { results: [suggestion({ requestId: 'r-9' })] },
};

function startScreen(extra = {}) {
  const onOpenGameId = vi.fn();
  const backend = signedInBackend(extra, paths);
  const view = renderWithClient(<RequestsScreen onOpenGameId={onOpenGameId} />);
  return { backend, onOpenGameId, ...view };
}

// A vote button by what a press does; its name starts with the count it shows.
const voteButton = (action: string) =>
  screen.findByRole('button', { name: (name) => /^\d+ votes?\. /.test(name) && name.endsWith(`. ${action}`) });
const searchGets = (backend: ReturnType<typeof signedInBackend>) =>
  backend.callsOf('api_get').filter((c) => String(c.args!.path).startsWith('/requests/search'));

describe('requests tab', () => {
  it('shows the tally, the rows in order and opens a granted game', async () => {
    const { onOpenGameId } = startScreen();
    const list = (await screen.findByText('Quiet Harbour')).closest('.request-list') as HTMLElement;
    expect([...list.querySelectorAll('.request-row strong')].map((n) => n.textContent)).toEqual(['Quiet Harbour', 'Glass Cathedral', 'Deepwater']);
    expect([...list.querySelectorAll('.request-row-note')].map((n) => n.textContent)).toEqual(['The 2011 one.', 'Looking for it.']);
    expect((await screen.findByText('On the way')).previousElementSibling?.textContent).toBe('0');
    fireEvent.click(within(list).getByRole('button', { name: 'Open' }));
    expect(onOpenGameId).toHaveBeenCalledWith('g-deep');
  });

  it('shows a vote from a row on the shelf card of that request at once, and after the answer as the archive has it', async () => {
    let voted = false;
    const answer = deferred();
    const shelves = () => ({
      shelves: [{ id: 's1', label: 'Well loved', hint: 'Rated highly', items: [suggestion({ title: 'Quiet Harbour', requestId: 'r-1', hasVoted: voted, status: 'pending' })] }],
    });
    const backend = signedInBackend({
      api_get: ({ path }) => (path === '/requests/discover' ? shelves() : (paths as Record<string, unknown>)[String(path)] ?? {}),
      api_post: () => {
        voted = true;
        return answer.promise;
      },
    });
    renderWithClient(<RequestsScreen onOpenGameId={() => {}} />);
    const shelf = await screen.findByRole('region', { name: 'Well loved' });
    expect(await within(shelf).findByRole('button', { name: 'Back it' })).toBeTruthy();
    fireEvent.click(await voteButton('Vote for Quiet Harbour'));
    expect(await within(shelf).findByRole('button', { name: 'Backed' })).toBeTruthy();
    const asked = backend.callsOf('api_get').filter((c) => c.args!.path === '/requests/discover').length;
    answer.resolve({});
    await waitFor(() => expect(backend.callsOf('api_get').filter((c) => c.args!.path === '/requests/discover').length).toBe(asked + 1));
    expect(within(shelf).getByRole('button', { name: 'Backed' })).toBeTruthy();
  });

  it('edits the vote at once, allows one change at a time and rolls back a failure', async () => {
    const pending = deferred();
    const refusal = deferred();
    const { backend, client } = startScreen({ api_post: () => pending.promise, api_delete: () => refusal.promise });
    const vote = await voteButton('Vote for Quiet Harbour');
    fireEvent.click(vote);
    const withdrawn = await voteButton('Withdraw your vote for Quiet Harbour');
    expect(withdrawn.textContent).toBe('4');
    expect(withdrawn.getAttribute('aria-pressed')).toBe('true');
    expect((withdrawn as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(withdrawn);
    const digest = client.getQueryData<{ mostRequested: GameRequest[] }>(['requests', 'digest']);
    expect(digest?.mostRequested[0]).toMatchObject({ votes: 4, hasVoted: true });
    pending.resolve({});
    await waitFor(() => expect((withdrawn as HTMLButtonElement).disabled).toBe(false));
    expect(backend.callsOf('api_post').map((c) => c.args!.path)).toEqual(['/requests/r-1/vote']);

    // A failed withdrawal puts every cached list back, without a message.
    const zero = await voteButton('Withdraw your vote for Glass Cathedral');
    fireEvent.click(zero);
    expect((await voteButton('Vote for Glass Cathedral')).textContent).toBe('0');
    refusal.reject('Server said no');
    expect((await voteButton('Withdraw your vote for Glass Cathedral')).textContent).toBe('0');
    expect(backend.callsOf('api_delete').map((c) => c.args!.path)).toEqual(['/requests/r-2/vote']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('searches only from two characters, and offers to request what it did not find', async () => {
    const { backend } = startScreen({ api_post: { created: true, title: 'zz' } });
    const box = await screen.findByRole('searchbox', { name: 'Search for a game' });
    expect(box.getAttribute('maxLength')).toBe('120');
    await screen.findByText('Well loved');
    fireEvent.change(box, { target: { value: ' z' } });
    expect(screen.getByText('Well loved')).toBeTruthy();
    fireEvent.change(box, { target: { value: ' zz ' } });
    expect(screen.queryByText('Well loved')).toBeNull();
    const note = await screen.findByRole('textbox', { name: 'Note' });
    expect(note.getAttribute('maxLength')).toBe('280');
    expect(searchGets(backend).map((c) => c.args!.path)).toEqual(['/requests/search?q=zz']);
    fireEvent.click(screen.getByRole('button', { name: 'Request “zz”' }));
    await waitFor(() => expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/requests', body: { title: 'zz' } }]));
    await waitFor(() => expect((box as HTMLInputElement).value).toBe(''));
  });

  it('offers one way to clear the search, its own button, and Escape clears it too', async () => {
    startScreen();
    const box = (await screen.findByRole('searchbox', { name: 'Search for a game' })) as HTMLInputElement;
    // WebKit draws a clear button of its own inside a field of type "search".
    expect(box.type).toBe('text');
    fireEvent.change(box, { target: { value: 'ri' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clear the search' }));
    expect(box.value).toBe('');
    expect(screen.queryByRole('button', { name: 'Clear the search' })).toBeNull();
    fireEvent.change(box, { target: { value: 'ri' } });
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(box.value).toBe('');
  });

  it('backs a found suggestion, opens an archived one and shows a failure in the error line', async () => {
    const { backend, onOpenGameId } = startScreen({ api_post: () => Promise.reject('Too many requests today') });
    fireEvent.click(await screen.findByRole('button', { name: 'In the archive' }));
    expect(onOpenGameId).toHaveBeenCalledWith('g-deep');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'ri' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Back it' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Too many requests today');
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/requests/r-9/vote' }]);
  });

  it('opens the drawer of a suggestion outside the archive and requests it from there', async () => {
    const { backend } = startScreen({ api_post: { created: true, title: 'Ridge Runners' } });
    fireEvent.click(await screen.findByTitle('More about Ridge Runners'));
    const drawer = screen.getByRole('dialog', { name: 'Ridge Runners' });
    fireEvent.click(within(drawer).getByRole('button', { name: 'Request it' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/requests', body: { title: 'Ridge Runners' } }]);
  });

  it('draws the answers that a hover over its tab fetched ahead', async () => {
    signedInBackend({}, paths);
    const client = testQueryClient();
    prefetchTab(client, 'requests');
    await waitFor(() => expect(client.isFetching()).toBe(0));
    renderWithClient(<RequestsScreen onOpenGameId={() => {}} />, client);
    expect(await screen.findByRole('region', { name: 'Well loved' })).toBeTruthy();
    expect(screen.getByText('Glass Cathedral')).toBeTruthy();
  });

  it('names the empty filter', async () => {
    startScreen();
    fireEvent.click(await screen.findByRole('button', { name: 'Denied' }));
    expect(await screen.findByText('Nothing denied')).toBeTruthy();
    expect(screen.getByText('Try another filter.')).toBeTruthy();
  });
});

describe('request dialog', () => {
  it('names each vote button by the count it shows, then by what a press does', async () => {
    signedInBackend({}, paths);
    renderWithClient(<RequestDialog onClose={() => {}} onOpenGameId={() => {}} />);
    await screen.findByText('Glass Cathedral');
    const votes = [...document.querySelectorAll<HTMLButtonElement>('.request-vote')];
    expect(votes.map((vote) => [vote.textContent, vote.getAttribute('aria-label')])).toEqual([
      ['3', '3 votes. Vote for Quiet Harbour'],
      ['0', '0 votes. Withdraw your vote for Glass Cathedral'],
      ['1', '1 vote. Vote for Deepwater'],
    ]);
  });

  it('sends the trimmed title with a null note and says where the vote went', async () => {
    const backend = signedInBackend({ api_post: { created: false, title: 'Quiet Harbour' } }, paths);
    renderWithClient(<RequestDialog onClose={() => {}} onOpenGameId={() => {}} />);
    const title = screen.getByRole('textbox', { name: 'Game title' });
    expect(title.getAttribute('maxLength')).toBe('120');
    expect(screen.getByRole('textbox', { name: 'Note' }).getAttribute('maxLength')).toBe('500');
    expect(screen.queryByRole('button', { name: 'Denied' })).toBeNull();
    const send = screen.getByRole('button', { name: 'Send request' }) as HTMLButtonElement;
    fireEvent.change(title, { target: { value: ' q ' } });
    expect(send.disabled).toBe(true);
    fireEvent.change(title, { target: { value: ' quiet harbour ' } });
    fireEvent.click(send);
    expect(await screen.findByText('Quiet Harbour was already on the list — your vote went to that one.')).toBeTruthy();
    expect(backend.callsOf('api_post').map((c) => c.args)).toEqual([{ path: '/requests', body: { title: 'quiet harbour', note: null } }]);
    expect((title as HTMLInputElement).value).toBe('');
  });

  it('keeps a body the server would refuse on the page and says why', async () => {
    // A paste or a script can put more in a field than its maxLength lets a person type.
    const backend = signedInBackend({ api_post: { created: true, title: 'x' } }, paths);
    renderWithClient(<RequestDialog initialTitle="Quiet Harbour" onClose={() => {}} onOpenGameId={() => {}} />);
    const title = screen.getByRole('textbox', { name: 'Game title' }) as HTMLInputElement;
    expect(title.value).toBe('Quiet Harbour');
    const send = screen.getByRole('button', { name: 'Send request' });
    for (const [field, value, message] of [
      ['Game title', 'x'.repeat(121), 'A game title has at most 120 characters.'],
      ['Note', 'n'.repeat(501), 'A note has at most 500 characters.'],
    ] as const) {
      if (field === 'Note') fireEvent.change(title, { target: { value: 'Quiet Harbour' } });
      fireEvent.change(screen.getByRole('textbox', { name: field }), { target: { value } });
      fireEvent.click(send);
      expect((await screen.findByRole('alert')).textContent).toBe(message);
    }
    expect(backend.callsOf('api_post')).toEqual([]);
  });
});

describe('a vote pressed from the keyboard', () => {
  const places: Array<[string, () => void]> = [
    ['the Requests tab', () => renderWithClient(<RequestsScreen onOpenGameId={() => {}} />)],
    ['the Store\'s request dialog', () => renderWithClient(<RequestDialog onClose={() => {}} onOpenGameId={() => {}} />)],
  ];
  it.each(places)('in %s keeps the keyboard on the list while it runs, and on the vote after', async (_where, show) => {
    // As the window does: the focus falls off a control that turns disabled.
    const stopDropping = dropFocusFromDisabled();
    try {
      const answer = deferred();
      signedInBackend({ api_post: () => answer.promise }, paths);
      show();
      const vote = await voteButton('Vote for Quiet Harbour');
      vote.focus();
      fireEvent.click(vote);
      await waitFor(() => expect((vote as HTMLButtonElement).disabled).toBe(true));
      // While it runs: the next row's vote, not the page.
      await waitFor(() => expect(document.activeElement).toBe(vote.closest('.request-row')!.nextElementSibling!.querySelector('.request-vote')));
      answer.resolve({});
      await waitFor(() => expect(document.activeElement).toBe(vote));
      expect(vote.getAttribute('aria-label')).toBe('4 votes. Withdraw your vote for Quiet Harbour');
    } finally {
      stopDropping();
    }
  });
});
