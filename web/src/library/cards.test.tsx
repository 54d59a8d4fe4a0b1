import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { gameSummary } from '../test/games';
import { cardLine, GameCard, GameDetailedRow, GameRow, Shelf } from './cards';

const game = gameSummary('g-1', 'Lanterns of Vell', { sizeBytes: 1_610_612_736, releaseDate: '2019-10-03' });

describe('a game card', () => {
  it.each([
    ['played', { playSeconds: 5400 }, '1.5 hours'],
    ['never played: year and size, never "Never played"', { playSeconds: 0 }, '2019 · 1.5 GB'],
    ['without a release date', { releaseDate: null }, '1.5 GB'],
  ])('reads %s', (_what, extra, line) => {
    expect(cardLine({ ...game, ...extra })).toBe(line);
  });

  it('marks a coming-soon game with a chip whose tooltip ends with a full stop, and offers no install', () => {
    const soon = { ...game, availability: 'coming-soon', unlockedCount: 3, achievementCount: 9 };
    const { container } = render(<GameCard game={soon} installed={false} onOpen={vi.fn()} primary="install" />);
    const chips = container.querySelectorAll('.coming-soon-chip, .coming-soon');
    expect([...chips].map((c) => [c.textContent, c.getAttribute('title')])).toEqual([
      ['Coming soon', 'Not ready to install yet.'],
      ['Coming soon', 'Not ready to install yet.'],
    ]);
    expect(screen.queryByRole('button', { name: /Install/ })).toBeNull();
    // The note is reached by the keyboard too: a button that does nothing, described by it.
    const note = screen.getByRole('button', { name: 'Coming soon', description: 'Not ready to install yet.' });
    expect(note.getAttribute('aria-disabled')).toBe('true');
    expect(note.tabIndex).toBe(0);
  });

  it('keeps its chip out of the cover button, whose name is all it reads, and says when the game is missing', () => {
    const { container, rerender } = render(<GameCard game={{ ...game, unlockedCount: 7, achievementCount: 12 }} installed={false} onOpen={vi.fn()} />);
    const open = screen.getByRole('button', { name: 'Open Lanterns of Vell' });
    expect(open.textContent).not.toContain('7/12');
    expect(container.querySelector('.card-chip')!.textContent).toBe('7/12');
    rerender(<GameCard game={{ ...game, isMissing: true, unlockedCount: 7, achievementCount: 12 }} installed={false} onOpen={vi.fn()} />);
    expect(container.querySelector('.card-chip')!.textContent).toBe('Missing');
    expect(container.querySelector('.game-card')!.classList.contains('missing')).toBe(true);
  });

  it('shows the unlocked achievements and opens the game from its cover', () => {
    const onOpen = vi.fn();
    const { container } = render(
      <GameCard game={{ ...game, unlockedCount: 7, achievementCount: 12 }} installed onOpen={onOpen} primary="play" busy />,
    );
    expect(container.querySelector('.card-chip')!.textContent).toBe('7/12');
    expect(container.querySelector('.card-chip')!.getAttribute('title')).toBe('Achievements unlocked');
    expect((screen.getByRole('button', { name: 'Play' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Open Lanterns of Vell' }));
    expect(onOpen).toHaveBeenCalledWith(expect.objectContaining({ id: 'g-1' }));
  });

  it.each([
    ['install', true, 'Installed'],
    ['install', false, 'Install'],
    ['add', false, 'In library'],
  ] as const)('labels its %s button (installed: %s) "%s"', (kind, installed, label) => {
    render(<GameCard game={game} installed={installed} onOpen={vi.fn()} primary={kind} />);
    expect(screen.getByRole('button', { name: label })).toBeTruthy();
  });
});

describe('a list row', () => {
  it('writes "—" for no play time and no achievements, and marks what is installed', () => {
    const { container } = render(<GameRow game={{ ...game, inLibrary: false }} installed onOpen={vi.fn()} primary="add" />);
    const cells = [...container.querySelectorAll('.game-row-meta')].map((c) => c.textContent);
    expect(cells).toEqual(['2019 · 1.5 GB', '—', '—', 'Installed']);
    expect(screen.getByRole('button', { name: 'Add' })).toBeTruthy();
  });

  it('is named by its title alone, and a click anywhere on it but its button opens the game', () => {
    const onOpen = vi.fn();
    const { container } = render(<GameRow game={{ ...game, isMissing: true, playSeconds: 600 }} installed={false} onOpen={onOpen} primary="add" />);
    const open = screen.getByRole('button', { name: 'Lanterns of Vell' });
    expect(open.textContent).toContain('Lanterns of Vell');
    expect(open.textContent).not.toContain('2019');
    const cells = [...container.querySelectorAll('.game-row-meta')].map((c) => c.textContent);
    expect(cells).toEqual(['2019 · 1.5 GB', '10 minutes', '—', 'Missing']);
    fireEvent.click(open);
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('shows play time, achievements and the coming-soon note', () => {
    const soon = { ...game, availability: 'coming-soon', availabilityNote: 'Packing it now.', playSeconds: 600, achievementCount: 5, unlockedCount: 2 };
    const { container } = render(<GameRow game={soon} installed={false} onOpen={vi.fn()} />);
    const cells = [...container.querySelectorAll('.game-row-meta')].map((c) => c.textContent);
    expect(cells).toEqual(['2019 · 1.5 GB', '10 minutes', '2/5', 'Coming soon']);
    expect(container.querySelector('.coming-soon-chip')!.getAttribute('title')).toBe('Packing it now.');
  });
});

describe('a detailed row', () => {
  it('names the state in chips and lists four genres', () => {
    const many = { ...game, isMissing: true, availability: 'coming-soon', genres: ['A', 'B', 'C', 'D', 'E'], summary: 'A drowned city.' };
    const { container } = render(<GameDetailedRow game={many} installed onOpen={vi.fn()} />);
    const head = container.querySelector('.game-detailed-head') as HTMLElement;
    expect([...head.querySelectorAll('.row-chip')].map((c) => c.textContent)).toEqual(['Installed', 'Missing']);
    expect([...container.querySelectorAll('.game-detailed-tags .row-chip')].map((c) => c.textContent)).toEqual(['A', 'B', 'C', 'D']);
    expect(container.querySelector('.game-detailed-summary')!.textContent).toBe('A drowned city.');
    expect(within(head).getByRole('button', { name: 'Lanterns of Vell' })).toBeTruthy();
  });
});

describe('a shelf', () => {
  it('shows cards without primary buttons, or its empty message', () => {
    const { container, rerender } = render(<Shelf games={[game, gameSummary('g-2', 'Kestrel Run')]} onOpen={vi.fn()} emptyMessage="Nothing yet." />);
    expect(container.querySelectorAll('.shelf > .game-card')).toHaveLength(2);
    expect(container.querySelector('.card-cta')).toBeNull();
    rerender(<Shelf games={[]} onOpen={vi.fn()} emptyMessage="Nothing yet." />);
    expect(screen.getByText('Nothing yet.')).toBeTruthy();
    rerender(<Shelf games={[]} onOpen={vi.fn()} />);
    expect(container.textContent).toBe('');
  });
});
