import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient, testQueryClient } from '../test/render';
import { commands } from '../lib/commands';
import { SaveNotices } from './SaveNotices';
import { useSaveCheckBeforePlay } from './useSaveCheckBeforePlay';

const RULE = { pathTemplate: '{install}/saves', include: null, exclude: null };
const CONFLICT = {
  remote: { slotId: 'slot-9', state: 'conflict', remote: { capturedAt: '2024-05-02T08:00:00.000Z' } },
  local: { root: '/s', fileCount: 1, sizeBytes: 1, sha256: 'c'.repeat(64), capturedAt: '2024-05-01T08:00:00.000Z' },
};

// The drawer's Play as it will use the check: first the saves, then the launch.
function PlayButton() {
  const checkBeforePlay = useSaveCheckBeforePlay();
  const play = async () => {
    await checkBeforePlay('g1', 'Moss Gardens', RULE);
    await commands.launch('g1');
  };
  return (
    <>
      <button onClick={() => void play()}>Play</button>
      <SaveNotices />
    </>
  );
}

function setup(settings: object | null) {
  const backend = new FakeBackend({
    save_status: CONFLICT,
    pull_save: '/home/ann/Games/Moss Gardens/saves/',
    push_save: { version: 2 },
    launch_game: { gameId: 'g1' },
  }).install();
  const client = testQueryClient();
  if (settings) client.setQueryData(['settings'], settings);
  renderWithClient(<PlayButton />, client);
  return backend;
}

const order = (backend: FakeBackend) => backend.calls.map((c) => c.name);

describe('a conflict at Play', () => {
  it.each([
    ['“Ask before overwriting” is on', { syncSaves: true, promptOnSaveConflict: true }],
    ['the settings have not loaded', null],
  ])('is left to the member when %s: no question, nothing moved, the game starts', async (_what, settings) => {
    const backend = setup(settings);
    fireEvent.click(screen.getByText('Play'));
    await waitFor(() => expect(order(backend)).toEqual(['save_status', 'launch_game']));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('without the question, tells the member that the cloud’s copy replaced this machine’s and where it is kept', async () => {
    const backend = setup({ syncSaves: true, promptOnSaveConflict: false });
    fireEvent.click(screen.getByText('Play'));
    await waitFor(() => expect(order(backend)).toEqual(['save_status', 'pull_save', 'launch_game']));
    expect(backend.callsOf('pull_save')[0]!.args).toEqual({ gameId: 'g1', rule: RULE, slotId: 'slot-9' });
    const notice = await screen.findByRole('button', { name: /The cloud’s save was used/ });
    expect(notice.textContent).toContain(
      'Moss Gardens: the cloud’s copy replaced this machine’s, which is kept in /home/ann/Games/Moss Gardens/saves.quellmoor-backup.',
    );
    fireEvent.click(notice);
    expect(screen.queryByRole('button', { name: /The cloud’s save was used/ })).toBeNull();
  });
});
