import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeBackend, type Handlers } from '../test/fakeBackend';
import { deferred } from '../test/deferred';
import { renderWithClient } from '../test/render';
import type { StorageLocation } from '../lib/types';
import { installFit, TIGHT_FIT_BYTES, volumeFit } from './fit';
import { InstallDialog } from './InstallDialog';

const GiB = 1024 ** 3;
const loc = (path: string, available: number, isDefault = false, total = 500 * GiB): StorageLocation => ({
  path,
  is_default: isDefault,
  available_bytes: available,
  total_bytes: total,
});

const game = { id: 'g-moss', title: 'Moss Gardens', sizeBytes: 10 * GiB };

function open(locations: StorageLocation[] | (() => never), handlers: Handlers = {}) {
  const fake = new FakeBackend({ list_storage_locations: locations, start_download: null, ...handlers }).install();
  const onClose = vi.fn();
  const onStarted = vi.fn();
  renderWithClient(<InstallDialog game={game} onClose={onClose} onStarted={onStarted} />);
  return { fake, onClose, onStarted };
}

const pick = (path: string) => screen.getByText(path).closest('button') as HTMLButtonElement;

describe('install fit', () => {
  it.each([
    ['exactly the size free', 10 * GiB, 10 * GiB, { fits: true, tight: true, leftAfter: 0 }],
    ['a byte short', 10 * GiB - 1, 10 * GiB, { fits: false, tight: false, leftAfter: -1 }],
    ['5 GiB to spare', 15 * GiB, 10 * GiB, { fits: true, tight: false, leftAfter: TIGHT_FIT_BYTES }],
    ['a game of no size on a small volume', 1 * GiB, 0, { fits: true, tight: true, leftAfter: GiB }],
  ])('%s', (_, available, needed, expected) => {
    expect(volumeFit({ available_bytes: available }, needed)).toEqual(expected);
  });

  it('needs room on the pick and on the volume it is unpacked into', () => {
    const home = loc('/home/demo/Games', 4 * GiB, true);
    const big = loc('/mnt/big', 900 * GiB);
    expect(installFit(big, home, 10 * GiB)).toMatchObject({ unpackShort: true, canStart: false, receive: { fits: true } });
    expect(installFit(big, loc('/home/demo/Games', 40 * GiB, true), 10 * GiB).canStart).toBe(true);
    expect(installFit(big, null, 10 * GiB).canStart).toBe(true);
  });

  it('needs room for the package and the unpacked game at once on the unpack volume', () => {
    const home = loc('/home/demo/Games', 15 * GiB, true);
    // Another folder of the same volume: the same total and free bytes.
    const sibling = loc('/home/demo/More', 15 * GiB);
    const other = loc('/mnt/other', 15 * GiB, false, 600 * GiB);
    for (const pickHere of [home, sibling]) {
      expect(installFit(pickHere, home, 10 * GiB)).toMatchObject({ canStart: false, shortWhileUnpacking: true, unpackShort: false });
    }
    expect(installFit(other, home, 10 * GiB)).toMatchObject({ canStart: true, shortWhileUnpacking: false });
    // Once unpacked the package is gone: what is left after counts the game once.
    const roomy = loc('/home/demo/Games', 25 * GiB, true);
    expect(installFit(roomy, roomy, 10 * GiB)).toMatchObject({ canStart: true, receive: { fits: true, leftAfter: 15 * GiB } });
  });
});

describe('install dialog', () => {
  it('lists each location with its fit and starts the download into the picked one', async () => {
    const { fake, onClose, onStarted } = open([
      loc('/home/demo/Games', 200 * GiB, true, 400 * GiB),
      loc('/mnt/small', 12 * GiB),
      loc('/mnt/full', 2 * GiB),
    ]);
    expect(screen.getByRole('dialog', { name: 'Install Moss Gardens' })).toBeTruthy();
    expect(screen.getByText('10.0 GB needed')).toBeTruthy();
    await screen.findByText('/home/demo/Games');

    const home = pick('/home/demo/Games');
    expect(within(home).getByText('Default')).toBeTruthy();
    expect(within(home).getByText('200.0 GB free of 400.0 GB · 190.0 GB left after')).toBeTruthy();
    expect(within(home).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
    expect(home.title).toBe('/home/demo/Games');

    expect(within(pick('/mnt/small')).getByText('Tight fit')).toBeTruthy();
    const full = pick('/mnt/full');
    expect(within(full).getByText('Not enough room')).toBeTruthy();
    expect(within(full).getByText('2.0 GB free of 500.0 GB')).toBeTruthy();
    expect(full.disabled).toBe(true);
    expect(full.title).toBe('Not enough free space for this game');

    fireEvent.click(pick('/mnt/small'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onStarted).toHaveBeenCalledTimes(1);
    expect(fake.calls.find((c) => c.name === 'start_download')?.args).toEqual({ gameId: 'g-moss', destination: '/mnt/small' });
  });

  it('says when the install folder itself is too small, and starts nothing', async () => {
    open([loc('/home/demo/Games', 3 * GiB, true), loc('/mnt/big', 900 * GiB)]);
    await screen.findByText('/mnt/big');
    expect(screen.getByRole('note').textContent).toContain('the game is unpacked into /home/demo/Games, which has 3.0 GB free');
    const big = pick('/mnt/big');
    expect(big.disabled).toBe(true);
    expect(big.title).toBe('Not enough free space to unpack this game in /home/demo/Games');
    expect(within(big).queryByText('Not enough room')).toBeNull();
  });

  it('refuses the install folder itself when it holds the game once but not twice', async () => {
    open([loc('/home/demo/Games', 15 * GiB, true), loc('/mnt/big', 900 * GiB, false, 1000 * GiB)]);
    await screen.findByText('/home/demo/Games');
    const home = pick('/home/demo/Games');
    expect(home.disabled).toBe(true);
    expect(home.title).toBe('Not enough free space to download and unpack this game here: it needs 20.0 GB while it is unpacked');
    expect(screen.queryByRole('note')).toBeNull();
    expect(pick('/mnt/big').disabled).toBe(false);
  });

  it('keeps the dialog open with the failure text', async () => {
    const { onClose, onStarted } = open([loc('/home/demo/Games', 200 * GiB, true)], {
      start_download: () => {
        throw 'That game is already downloading';
      },
    });
    fireEvent.click(await screen.findByText('/home/demo/Games'));
    expect((await screen.findByRole('alert')).textContent).toBe('That game is already downloading');
    expect(onClose).not.toHaveBeenCalled();
    expect(onStarted).not.toHaveBeenCalled();
    expect(pick('/home/demo/Games').disabled).toBe(false);
  });

  it('without any location (or when they cannot be read) says where to add one', async () => {
    open(() => {
      throw 'disk trouble';
    });
    expect(screen.getByText('Looking at your drives…')).toBeTruthy();
    expect(
      await screen.findByText('No install location is configured. Add one under Settings → Downloads, then try again.'),
    ).toBeTruthy();
  });

  describe('holds the keyboard on its heading while the locations load, so a quick Enter cancels nothing', () => {
    const heading = () => screen.getByRole('heading', { name: 'Install Moss Gardens' });
    const setUp = () => {
      const answer = deferred<StorageLocation[]>();
      open([], { list_storage_locations: () => answer.promise });
      expect(document.activeElement).toBe(heading());
      return answer;
    };

    it('then gives it to the first location it can start on', async () => {
      const answer = setUp();
      answer.resolve([loc('/mnt/full', 2 * GiB), loc('/home/demo/Games', 200 * GiB, true)]);
      await screen.findByText('/home/demo/Games');
      expect(document.activeElement).toBe(pick('/home/demo/Games'));
    });

    it('and leaves it where the member moved it meanwhile', async () => {
      const answer = setUp();
      const cancel = screen.getByRole('button', { name: 'Cancel' });
      cancel.focus();
      answer.resolve([loc('/home/demo/Games', 200 * GiB, true)]);
      await screen.findByText('/home/demo/Games');
      expect(document.activeElement).toBe(cancel);
    });
  });
});
