import { describe, expect, it, vi, afterEach } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { ANN_SESSION, signedInBackend } from '../test/fakeBackend';
import { gameSummary } from '../test/games';
import { renderWithClient, renderWithProviders } from '../test/render';
import { HomeScreen } from './HomeScreen';
import { FeaturedCarousel, CAROUSEL_STEP_MS } from './FeaturedCarousel';
import type { GameRequest, RequestStatus } from '../requests/model';
import { activityText, greeting, summaryLine, type FeaturedEntry, type HomeAnswer } from './model';

const ago = (ms: number) => new Date(Date.now() - ms).toISOString();
const game = (id: string, title: string) => gameSummary(id, title);
const req = (id: string, title: string, status: RequestStatus, gameId: string | null = null): GameRequest => ({
  id, title, status, votes: 2, hasVoted: false, gameId, note: null, adminNote: null, createdAt: ago(86_400_000),
});

// A "/home" answer as the archive sends it, cut to a few of each.
const recorded: HomeAnswer = {
  you: { libraryCount: 1234, playSeconds: 0, unlockedCount: 5, friendCount: 3 },
  stats: { games: 12345, archiveBytes: 3 * 1024 ** 3, users: 1200, totalPlayHours: 4321, newThisWeek: 1 },
  featured: [],
  continuePlaying: [game('g-1', 'Moss Gardens')],
  friendsPlaying: [],
  recentlyAdded: [],
  popularHere: [game('g-2', 'Kestrel Run'), game('g-3', 'Cinderfall')],
  acclaimed: [],
  surprise: [game('g-4', 'Paper Kingdoms')],
  requests: { comingSoon: [req('r-1', 'Starfarer', 'coming-soon')], mostRequested: [], recentlyAdded: [req('r-2', 'Deepwater', 'added', 'g-deep')] },
  friendActivity: [{ id: 'a1', actor: { avatarUrl: null, displayName: 'Ruth' }, kind: 'played', createdAt: ago(3_600_000), game: { title: 'Lanterns' }, seconds: 5400 }],
  recentAchievements: [],
};

function startHome(answer: unknown, username: string = ANN_SESSION.username, hour = 9) {
  const session = { ...ANN_SESSION, username };
  signedInBackend({ current_session: session, verify_session: { id: 'u1', username, role: 'user' } }, { '/home': answer });
  const onOpenGame = vi.fn();
  const onOpenGameId = vi.fn();
  const clock = () => new Date(2026, 0, 1, hour, 0);
  renderWithProviders(<HomeScreen onOpenGame={onOpenGame} onOpenGameId={onOpenGameId} now={clock} />);
  return { onOpenGame, onOpenGameId };
}

afterEach(() => vi.useRealTimers());

describe('home texts', () => {
  it.each([
    [4, 'Still up'], [4.99, 'Still up'], [5, 'Good morning'], [11, 'Good morning'], [12, 'Good afternoon'], [17, 'Good afternoon'], [18, 'Good evening'], [23, 'Good evening'],
  ])('greets at %s o’clock with %s', (hour, text) => expect(greeting(Math.floor(hour))).toBe(text));

  it('picks the first summary rule that applies', () => {
    const playing = (name: string) => ({ profile: { userId: name, displayName: name, playingSince: null }, game: { id: 'g', title: 'Lanterns' } });
    expect(summaryLine({ ...recorded, friendsPlaying: [playing('Ruth')] })).toBe('Ruth is playing Lanterns.');
    expect(summaryLine({ ...recorded, friendsPlaying: [playing('Ruth'), playing('Ossian')] })).toBe('2 friends are playing right now.');
    expect(summaryLine(recorded)).toBe('1 new game in the archive this week.');
    expect(summaryLine({ ...recorded, stats: { newThisWeek: 3 } })).toBe('3 new games in the archive this week.');
    expect(summaryLine({ ...recorded, stats: { newThisWeek: 0 } })).toBe('Pick up Moss Gardens where you left it.');
    expect(summaryLine({ stats: { games: 12345 } })).toBe(`${(12345).toLocaleString()} games waiting for you.`);
    expect(summaryLine({ stats: { games: 1 } })).toBe('1 game waiting for you.');
  });

  it.each([
    [{ kind: 'played', game: { title: 'Lanterns' }, seconds: 5400 }, 'played Lanterns for 1.5 hours'],
    [{ kind: 'played' }, 'played a game'],
    [{ kind: 'played', game: { title: 'Lanterns' }, seconds: 0 }, 'played Lanterns'],
    [{ kind: 'added-game' }, 'added a game to their library'],
    [{ kind: 'unlocked-achievement', achievement: { name: 'Tidewalker' }, game: { title: 'Lanterns' } }, 'unlocked Tidewalker in Lanterns'],
    [{ kind: 'unlocked-achievement' }, 'unlocked an achievement'],
    [{ kind: 'posted', post: { title: 'Hi' } }, 'posted "Hi"'],
    [{ kind: 'posted', post: { title: null } }, 'shared a post'],
    [{ kind: 'friended' }, 'made a new friend'],
    [{ kind: 'danced' }, 'did something'],
  ])('describes activity %j', (activity, text) => {
    expect(activityText({ id: 'x', actor: { avatarUrl: null, displayName: 'R' }, createdAt: ago(0), ...activity })).toBe(text);
  });
});

describe('home screen', () => {
  it('lays out a recorded answer: numbers, shelves in order, panels and totals', async () => {
    const { onOpenGameId } = startHome(recorded, '');
    expect((await screen.findByRole('heading', { level: 1 })).textContent).toBe('Good morning, player.');
    const you = document.querySelector('.home-you')!;
    expect([...you.querySelectorAll('strong')].map((n) => n.textContent)).toEqual([(1234).toLocaleString(), '—', '5', '3']);
    const shelves = [...document.querySelectorAll('.home-shelf h2')].map((n) => n.textContent);
    expect(shelves).toEqual(['Jump back in', 'Recently added', 'Played the most here', 'Worth a look']);
    expect(screen.getByText('Nothing has been added yet.')).toBeTruthy();
    expect(screen.getByText('1 arrived in the last week')).toBeTruthy();
    const panels = [...document.querySelectorAll('.home-panel h2')].map((n) => n.textContent?.trim());
    expect(panels).toEqual(['Coming soon', 'Recently granted', 'Friend activity', 'Recent unlocks']);
    expect(screen.getByText('No achievements unlocked yet.')).toBeTruthy();
    expect(within(screen.getByRole('region', { name: 'Friend activity' })).getByText(/played Lanterns for 1\.5 hours/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(onOpenGameId).toHaveBeenCalledWith('g-deep');
    const stats = [...document.querySelectorAll('.home-stats span')].map((n) => n.textContent?.trim());
    expect(stats).toEqual([
      `${(12345).toLocaleString()} games archived`, '3.0 GB on the shelves', '1200 members', `${(4321).toLocaleString()} hours played`, '1 added this week',
    ]);
  });

  it('says it could not reach the server when the read fails', async () => {
    signedInBackend({ api_get: () => Promise.reject('offline') });
    renderWithProviders(<HomeScreen onOpenGame={() => {}} onOpenGameId={() => {}} />);
    expect(await screen.findByText('Could not reach the server')).toBeTruthy();
    expect(screen.getByText('Check Settings.')).toBeTruthy();
  });
});

describe('featured carousel', () => {
  const entry = (n: number): FeaturedEntry => ({ id: `f${n}`, game: { id: `g${n}`, title: `Game ${n}`, art: null }, heroUrl: null, headline: null, blurb: null });
  const shown = () => screen.getByRole('button', { name: /^Open / }).getAttribute('aria-label');

  it('advances every 4.5 s, waits while the pointer is over it and restarts from zero after', () => {
    vi.useFakeTimers();
    signedInBackend();
    const onOpen = vi.fn();
    renderWithClient(<FeaturedCarousel entries={[entry(1), entry(2), entry(3)]} onOpen={onOpen} />);
    expect(shown()).toBe('Open Game 1');
    act(() => vi.advanceTimersByTime(CAROUSEL_STEP_MS - 1));
    expect(shown()).toBe('Open Game 1');
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe('Open Game 2');
    const box = screen.getByRole('region', { name: 'Featured' });
    fireEvent.mouseEnter(box);
    act(() => vi.advanceTimersByTime(CAROUSEL_STEP_MS * 3));
    expect(shown()).toBe('Open Game 2');
    act(() => vi.advanceTimersByTime(2_000));
    fireEvent.mouseLeave(box);
    act(() => vi.advanceTimersByTime(CAROUSEL_STEP_MS - 1));
    expect(shown()).toBe('Open Game 2');
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe('Open Game 3');
    act(() => vi.advanceTimersByTime(CAROUSEL_STEP_MS));
    expect(shown()).toBe('Open Game 1');
    fireEvent.click(screen.getByRole('button', { name: 'Previous' }));
    expect(shown()).toBe('Open Game 3');
    fireEvent.click(screen.getByRole('tab', { name: 'Game 2' }));
    expect(screen.getByRole('tab', { name: 'Game 2' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(box, { key: 'ArrowRight' });
    expect(shown()).toBe('Open Game 3');
    fireEvent.click(screen.getByRole('button', { name: 'Open Game 3' }));
    expect(onOpen).toHaveBeenCalledWith(entry(3).game);
  });

  it('shows one entry without arrows or dots and never moves', () => {
    vi.useFakeTimers();
    signedInBackend();
    renderWithClient(<FeaturedCarousel entries={[entry(1)]} onOpen={() => {}} />);
    act(() => vi.advanceTimersByTime(CAROUSEL_STEP_MS * 2));
    expect(shown()).toBe('Open Game 1');
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    expect(screen.queryByRole('tablist')).toBeNull();
  });

  it('holds still when the user asks for less motion', () => {
    vi.useFakeTimers();
    signedInBackend();
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-reduced-motion: reduce)' }));
    renderWithClient(<FeaturedCarousel entries={[entry(1), entry(2)]} onOpen={() => {}} />);
    act(() => vi.advanceTimersByTime(CAROUSEL_STEP_MS * 2));
    expect(shown()).toBe('Open Game 1');
    vi.unstubAllGlobals();
  });
});
