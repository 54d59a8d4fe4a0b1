import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ConfirmDialog, ErrorLine, LoadingState, ProgressBar, RowSkeleton } from './blocks';
import { Artwork, Avatar, CapabilityBadges } from './media';
import { FakeBackend } from '../../test/fakeBackend';

describe('building blocks', () => {
  it('shows loading and error lines only with content', () => {
    const { container } = render(
      <>
        <LoadingState />
        <ErrorLine message="" />
        <RowSkeleton rows={2} />
      </>,
    );
    expect(screen.getAllByRole('status')[0]!.textContent).toBe('Loading…');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(container.querySelectorAll('.skeleton-row')).toHaveLength(2);
  });

  it.each([
    [42.4, '42', '42.4%'],
    [-10, '-10', '0%'],
    [140, '140', '100%'],
  ])('progress %s reads %s and fills %s', (value, now, width) => {
    const { container } = render(<ProgressBar value={value} label="Space used" />);
    expect(screen.getByRole('progressbar', { name: 'Space used' }).getAttribute('aria-valuenow')).toBe(now);
    expect((container.querySelector('.progress-fill') as HTMLElement).style.width).toBe(width);
  });

  it('confirms, cancels from the backdrop, and blocks a second confirm while pending', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const { container, rerender } = render(
      <ConfirmDialog title="Remove friend?" message="Sure?" onConfirm={onConfirm} onCancel={onCancel} />,
    );
    expect(screen.getByRole('dialog', { name: 'Remove friend?' }).getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('button', { name: 'Confirm' }).className).toBe('btn btn-danger');
    fireEvent.click(screen.getByText('Sure?'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.modal-backdrop')!);
    expect(onCancel).toHaveBeenCalledTimes(1);
    rerender(<ConfirmDialog title="t" message="m" danger={false} pending onConfirm={onConfirm} onCancel={onCancel} />);
    const confirm = screen.getByRole('button', { name: 'Confirm' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect(confirm.className).toBe('btn btn-primary');
  });

  it.each([
    [{ hasSaveRule: true, achievementCount: 12, unlockedCount: 3 }, ['Cloud saves', '3/12 achievements'], '12 achievements tracked, 3 unlocked.'],
    [{ hasSaveRule: false, achievementCount: 4 }, ['Cloud saves', '4 achievements'], '4 achievements tracked.'],
    [{ hasSaveRule: false, achievementCount: 0 }, ['Cloud saves', 'No achievements'], 'No achievements set up for this game.'],
  ])('capability badges for %j', (props, labels, title) => {
    const { container } = render(<CapabilityBadges {...props} />);
    const badges = Array.from(container.querySelectorAll('.capability'));
    expect(badges.map((b) => b.textContent)).toEqual(labels);
    expect(badges[1]!.getAttribute('title')).toBe(title);
    expect(badges[0]!.classList.contains('on')).toBe(props.hasSaveRule);
  });

  it('shows initials until an image address is known, and after a failed load', async () => {
    new FakeBackend({ image_url: ({ path }) => (path === '/none' ? null : `https://a.example${path}?token=t`) }).install();
    const { container } = render(
      <>
        <Artwork path="/none" alt="Half-Life 2" />
        <Artwork path="/cover" alt="Doom" />
        <Avatar url={null} name="ada lovelace" presence="in-game" size={20} />
      </>,
    );
    expect(screen.getByRole('img', { name: 'Half-Life 2' }).getAttribute('data-initials')).toBe('H2');
    await waitFor(() => expect(container.querySelector('img.artwork')).not.toBeNull());
    const img = container.querySelector('img.artwork') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('https://a.example/cover?token=t');
    fireEvent.error(img);
    await waitFor(() => expect(screen.getByRole('img', { name: 'Doom' }).getAttribute('data-initials')).toBe('D'));
    const avatar = container.querySelector('.avatar.placeholder') as HTMLElement;
    expect(avatar.textContent).toBe('AL');
    expect(avatar.style.fontSize).toBe('10px');
    expect(container.querySelector('.presence-dot.in-game')).not.toBeNull();
  });

  it('names a presence in words as well as by its colour, and a decorative picture not at all', () => {
    const { container } = render(
      <>
        <Avatar url={null} name="Ada" presence="in-game" />
        <Avatar url={null} name="Bo" presence="away" />
        <Avatar url={null} name="Cy" presence="online" />
        <Avatar url={null} name="Di" presence="offline" />
        <Artwork path={null} alt="" fallbackText="Doom" />
      </>,
    );
    expect(screen.getAllByRole('img').map((dot) => dot.getAttribute('aria-label'))).toEqual(['In game', 'Away', 'Online']);
    expect(container.querySelector('.artwork.placeholder')!.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('a member avatar without a picture', () => {
  // The accent is a member's own text: only a hex colour reaches the page's style.
  it.each([
    ['#1a2B3c', 'rgb(26, 43, 60)'],
    ['url(https://watch.example/seen.png)', 'var(--ink-700)'],
    ['red; background-image: url(https://watch.example/x)', 'var(--ink-700)'],
    ['#fff', 'var(--ink-700)'],
    [null, 'var(--ink-700)'],
  ])('with the accent %s is drawn in %s', (accent, background) => {
    const { container } = render(<Avatar url={null} name="Ada" accent={accent} />);
    expect((container.querySelector('.avatar.placeholder') as HTMLElement).style.background).toBe(background);
  });
});
