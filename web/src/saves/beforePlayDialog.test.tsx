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
  const { checkBeforePlay, dialog } = useSaveCheckBeforePlay();
  const play = async () => {
    await checkBeforePlay('g1', 'Moss Gardens', RULE);
    await commands.launch('g1');
  };
  return (
    <>
      <button onClick={() => void play()}>Play</button>
      {dialog}
      <SaveNotices />
    </>
  );
}

function setup(promptOnSaveConflict: boolean) {
  const backend = new FakeBackend({
    save_status: CONFLICT,
    pull_save: '/home/ann/Games/Moss Gardens/saves/',
    push_save: { version: 2 },
    launch_game: { gameId: 'g1' },
  }).install();
  const client = testQueryClient();
  client.setQueryData(['settings'], { syncSaves: true, promptOnSaveConflict });
  renderWithClient(<PlayButton />, client);
  return backend;
}

const order = (backend: FakeBackend) => backend.calls.map((c) => c.name);

describe('the conflict question before Play', () => {
  it.each([
    ['Keep this machine’s', 'push_save', { gameId: 'g1', rule: RULE, force: true }],
    ['Keep the cloud’s', 'pull_save', { gameId: 'g1', rule: RULE, slotId: 'slot-9' }],
  ])('“%s” moves that copy, then the game starts', async (answer, command, args) => {
    const backend = setup(true);
    fireEvent.click(screen.getByText('Play'));
    const dialog = await screen.findByRole('dialog', { name: 'Which save should the game use?' });
    expect(dialog.textContent).toContain('Moss Gardens');
    expect(order(backend)).toEqual(['save_status']);

    fireEvent.click(screen.getByRole('button', { name: answer }));
    await waitFor(() => expect(order(backend)).toEqual(['save_status', command, 'launch_game']));
    expect(backend.callsOf(command)[0]!.args).toEqual(args);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('starts the game without moving a copy when the member decides later', async () => {
    const backend = setup(true);
    fireEvent.click(screen.getByText('Play'));
    fireEvent.click(await screen.findByRole('button', { name: 'Decide later' }));
    await waitFor(() => expect(order(backend)).toEqual(['save_status', 'launch_game']));
  });

  it('without the question, tells the member that the cloud’s copy replaced this machine’s and where it is kept', async () => {
    const backend = setup(false);
    fireEvent.click(screen.getByText('Play'));
    await waitFor(() => expect(order(backend)).toEqual(['save_status', 'pull_save', 'launch_game']));
    expect(screen.queryByRole('dialog')).toBeNull();
    const notice = await screen.findByRole('button', { name: /The cloud’s save was used/ });
    expect(notice.textContent).toContain(
      'Moss Gardens: the cloud’s copy replaced this machine’s, which is kept in /home/ann/Games/Moss Gardens/saves.quellmoor-backup.',
    );
    fireEvent.click(notice);
    expect(screen.queryByRole('button', { name: /The cloud’s save was used/ })).toBeNull();
  });
});
