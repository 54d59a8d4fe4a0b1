import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { FakeBackend } from '../test/fakeBackend';
import { MediaViewer, stepIndex, type MediaItem } from './MediaViewer';
import { isVideoId } from './youtube';

const trailer: MediaItem = { kind: 'youtube', path: 'dQw4w9WgXcQ', label: 'Moss — trailer 1' };
const shot = (n: number): MediaItem => ({ kind: 'image', path: `/media/shots/${n}.svg`, label: `Moss — screenshot ${n}` });
const clip: MediaItem = { kind: 'video', path: '/media/uploads/m1', label: 'A clip' };

function backend() {
  return new FakeBackend({
    image_url: ({ path }) => `https://archive.test${String(path)}?token=t`,
    open_external: null,
  }).install();
}

const current = () => screen.getByRole('dialog').getAttribute('aria-label');
const key = (name: string) => fireEvent.keyDown(document.body, { key: name });

describe('media viewer', () => {
  it('moves with the arrows around both ends and closes on Escape', async () => {
    backend();
    const onClose = vi.fn();
    render(<MediaViewer items={[trailer, shot(1), shot(2)]} startIndex={2} onClose={onClose} />);
    expect(current()).toBe('Moss — screenshot 2');
    expect(screen.getByText('3 of 3')).toBeTruthy();
    key('ArrowRight');
    expect(current()).toBe('Moss — trailer 1');
    key('ArrowLeft');
    expect(current()).toBe('Moss — screenshot 2');
    fireEvent.click(screen.getByRole('button', { name: 'Previous' }));
    expect(current()).toBe('Moss — screenshot 1');
    expect(screen.getByRole('button', { name: 'Moss — screenshot 1' }).getAttribute('aria-current')).toBe('true');
    expect(await screen.findByRole('img', { name: 'Moss — screenshot 1' })).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('with one item has no stepping, no position and no strip', () => {
    backend();
    const { baseElement: page } = render(<MediaViewer items={[shot(1)]} onClose={() => undefined} />);
    key('ArrowRight');
    expect(current()).toBe('Moss — screenshot 1');
    expect(screen.queryByRole('button', { name: 'Previous' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    expect(screen.queryByText(/ of /)).toBeNull();
    expect(page.querySelector('.media-viewer-strip')).toBeNull();
  });

  it('embeds a trailer in the confined privacy-enhanced player and opens its watch page outside', () => {
    const fake = backend();
    render(<MediaViewer items={[trailer]} onClose={() => undefined} />);
    const frame = screen.getByTitle('Moss — trailer 1') as HTMLIFrameElement;
    expect(frame.getAttribute('src')).toBe('https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?rel=0&modestbranding=1');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin');
    expect(frame.getAttribute('referrerpolicy')).toBe('strict-origin-when-cross-origin');
    expect(frame.hasAttribute('allowfullscreen')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Open on YouTube' }));
    expect(fake.calls.find((c) => c.name === 'open_external')?.args).toEqual({ url: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' });
  });

  it.each([
    ['cannot be reached, says in the player\'s box that it needs the internet', 'error', true],
    ['answers, keeps the player', 'load', false],
  ])('when the video site %s', (_what, event, offline) => {
    backend();
    const { baseElement: page } = render(<MediaViewer items={[trailer, shot(1)]} onClose={() => undefined} />);
    // The site's still picture of the trailer tells whether the site answers at all.
    const probe = page.querySelector<HTMLImageElement>('.media-viewer-trailer img')!;
    expect(probe.getAttribute('src')).toBe('https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg');
    if (event === 'error') fireEvent.error(probe);
    else fireEvent.load(probe);
    const box = page.querySelector('.media-viewer-trailer')!;
    expect(box.querySelector('iframe') === null).toBe(offline);
    expect(box.textContent).toBe(offline ? 'YouTube cannot be reachedThe trailer\'s player comes from YouTube and needs the internet.' : '');
    expect(screen.getByRole('button', { name: 'Open on YouTube' })).toBeTruthy();
  });

  it('never embeds an id that is not a video id', () => {
    backend();
    const { baseElement: page } = render(
      <MediaViewer items={[{ kind: 'youtube', path: 'x"/../../evil?', label: 'Bad' }]} onClose={() => undefined} />,
    );
    expect(page.querySelector('iframe')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Open on YouTube' })).toBeNull();
    expect(screen.getByText('This trailer cannot be shown.')).toBeTruthy();
  });

  it.each([
    ['dQw4w9WgXcQ', true],
    ['a-b_C1234yZ', true],
    ['dQw4w9WgXc', false],
    ['dQw4w9WgXcQQ', false],
    ['dQw4w9WgXc/', false],
    ['dQw4w9WgX?Q', false],
    ['', false],
  ])('video id %j accepted: %s', (id, ok) => {
    expect(isVideoId(id)).toBe(ok);
  });

  it('replaces a playing clip and fits the next picture again', async () => {
    backend();
    const { baseElement: page } = render(<MediaViewer items={[shot(1), clip]} onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Show at full size' }));
    expect(page.querySelector('.media-viewer-image.full')).not.toBeNull();
    key('ArrowRight');
    await waitFor(() => expect(page.querySelector('.media-viewer-video')).not.toBeNull());
    const playing = page.querySelector('.media-viewer-video');
    expect(playing?.getAttribute('controlslist')).toBe('nodownload');
    expect(playing?.getAttribute('preload')).toBe('metadata');
    key('ArrowRight');
    expect(page.querySelector('.media-viewer-video')).toBeNull();
    expect(await screen.findByRole('button', { name: 'Show at full size' })).toBeTruthy();
    expect(page.querySelector('.media-viewer-image.fit')).not.toBeNull();
  });

  it('leaves Left and Right to a focused clip, which seeks with them', async () => {
    backend();
    const { baseElement: page } = render(<MediaViewer items={[clip, shot(1)]} onClose={() => undefined} />);
    await waitFor(() => expect(page.querySelector('.media-viewer-video')).not.toBeNull());
    const video = page.querySelector<HTMLVideoElement>('.media-viewer-video')!;
    video.focus();
    expect(fireEvent.keyDown(video, { key: 'ArrowRight' })).toBe(true);
    fireEvent.keyDown(video, { key: 'ArrowLeft' });
    expect(current()).toBe('A clip');
    key('ArrowRight');
    expect(current()).toBe('Moss — screenshot 1');
  });

  it('closes on a click beside its parts, not on them', () => {
    backend();
    const onClose = vi.fn();
    render(<MediaViewer items={[shot(1), shot(2)]} onClose={onClose} />);
    fireEvent.click(screen.getByText('1 of 2'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [5, 0, 3, 2],
  ])('step from %i by %i of %i gives %i', (from, step, count, to) => {
    expect(stepIndex(from, step, count)).toBe(to);
  });
});
