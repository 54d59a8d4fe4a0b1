import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeBackend, type Handlers } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import type { DownloadEntry } from './downloads';
import type { SourceStatus } from '../lib/types';
import { CHANGES_PER_STEP, DownloadsDrawer, PULSE_STEPS, SHEEN_STEPS } from './DownloadsDrawer';
import { connectionLine, progressLine } from './entries';
import { appendRate, areaPath, graphPoints, RATE_HISTORY_LENGTH } from './rateGraph';

const MB = 1024 * 1024;

function entry(gameId: string, status: DownloadEntry['status'], extra: Partial<DownloadEntry> = {}): DownloadEntry {
  return {
    game_id: gameId,
    title: gameId === 'g-moss' ? 'Moss Gardens' : 'Paper Kingdoms',
    status,
    total_bytes: 100 * MB,
    downloaded_bytes: 40 * MB,
    finished_bytes: 40 * MB,
    bytes_per_second: 0,
    files_total: 1,
    files_completed: 0,
    current_file: null,
    destination: `/games/${gameId}.zip`,
    error: null,
    sources: [],
    ...extra,
  };
}

const source = (label: string, status: SourceStatus['status']): SourceStatus => ({ node_id: null, label, status, detail: null });

function open(
  entries: DownloadEntry[],
  disk: Handlers[string] = { available_bytes: 300 * 1024 * MB, total_bytes: 1024 * 1024 * MB },
  extra: Handlers = {},
) {
  new FakeBackend({ disk_usage: disk, ...extra }).install();
  const actions = { onPause: vi.fn(), onResume: vi.fn(), onCancel: vi.fn(), onDismiss: vi.fn(), onClose: vi.fn() };
  const view = renderWithClient(<DownloadsDrawer entries={entries} {...actions} />);
  const rerender = (next: DownloadEntry[]) => view.rerender(<DownloadsDrawer entries={next} {...actions} />);
  return { ...actions, rerender };
}

const block = (title: string) => screen.getByRole('group', { name: title });

describe('rate graph', () => {
  it('adds a value only when the rate changes and keeps the last thirty', () => {
    let history: readonly number[] = [];
    for (const rate of [5, 5, 7, 7, 5]) history = appendRate(history, rate);
    expect(history).toEqual([5, 7, 5]);
    history = Array.from({ length: RATE_HISTORY_LENGTH }, (_, i) => i);
    expect(appendRate(history, 99)).toEqual([...history.slice(1), 99]);
  });

  it('scales the largest value to the top of the box, and at least 1', () => {
    expect(graphPoints([7])).toEqual([]);
    expect(graphPoints([0, 50, 100])).toEqual([
      [0, 32],
      [50, 16],
      [100, 0],
    ]);
    expect(graphPoints([0, 0.5])).toEqual([
      [0, 32],
      [100, 16],
    ]);
    expect(areaPath(graphPoints([0, 100]))).toBe('M0 32 L0 32 L100 0 L100 32 Z');
  });
});

describe('entry lines', () => {
  it.each([
    ['a queued entry without rate', entry('g-moss', 'queued'), '40.0 MB of 100.0 MB · — · — left'],
    ['a moving entry', entry('g-moss', 'downloading', { bytes_per_second: 2 * MB }), '40.0 MB of 100.0 MB · 2.0 MB/s · 30s left'],
    ['a paused entry of several files', entry('g-moss', 'paused', { files_total: 3, files_completed: 1 }), '40.0 MB of 100.0 MB · 1/3 files'],
    [
      'an entry whose pause dropped the pieces under way',
      entry('g-moss', 'paused', { downloaded_bytes: 0, dropped_bytes: 1.1 * MB }),
      '0 B of 100.0 MB · the 1.1 MB of unfinished pieces download again on resume',
    ],
  ])('%s', (_, e, text) => {
    expect(progressLine(e)).toBe(text);
  });

  it.each([
    ['every source failed', 'downloading', [source('Attic', 'failed'), source('Harbour', 'failed'), source('Attic', 'failed')], 'failed', 'Attic & Harbour'],
    ['queued with one that answers', 'queued', [source('Attic', 'failed'), source('Server', 'available')], 'connecting', 'Server'],
    ['alike labels named once', 'downloading', [source('A', 'available'), source('A', 'available'), source('B', 'available'), source('C', 'available')], 'connected', 'A, B & C'],
    ['only unnamed sources', 'downloading', [source('', 'failed')], 'failed', 'an available source'],
  ] as const)('%s', (_, status, sources, state, names) => {
    expect(connectionLine({ status, sources: [...sources] })).toEqual({ state, names });
  });
});

describe('downloads drawer', () => {
  it('shows the gauges, the entries and their actions', async () => {
    const { onPause, onResume } = open([
      entry('g-moss', 'downloading', { bytes_per_second: 3 * MB, current_file: 'moss.zip', sources: [source('Attic shelf', 'available')] }),
      entry('g-paper', 'paused'),
    ]);
    const gauges = document.querySelector('.downloads-gauges') as HTMLElement;
    expect(within(gauges).getByText('3.0 MB/s')).toBeTruthy();
    expect(within(gauges).getByText('—')).toBeTruthy();
    expect(await within(gauges).findByText('300.0 GB free')).toBeTruthy();
    expect(within(gauges).getByText('1.0 TB total')).toBeTruthy();
    expect(within(gauges).getAllByRole('progressbar')[0]!.getAttribute('aria-valuenow')).toBe('71');

    const moss = block('Moss Gardens');
    expect(within(moss).getByText('downloading').className).toBe('badge info');
    expect(within(moss).getByText('moss.zip')).toBeTruthy();
    expect(within(moss).getByText('Connected to Attic shelf')).toBeTruthy();
    fireEvent.click(within(moss).getByRole('button', { name: 'Pause' }));
    expect(onPause).toHaveBeenCalledWith('g-moss');

    const paper = block('Paper Kingdoms');
    expect(within(paper).getByText('paused').className).toBe('badge warning');
    fireEvent.click(within(paper).getByRole('button', { name: 'Resume' }));
    expect(onResume).toHaveBeenCalledWith('g-paper');
  });

  // The archive's address decides whether the bytes travel encrypted; the back end
  // hands it out with every image address.
  it.each([
    ['https://archive.example', 'Secure HTTPS through the Coordinator', 'Plain HTTP: not encrypted'],
    ['http://127.0.0.1:47390', 'Plain HTTP: not encrypted', 'Secure HTTPS through the Coordinator'],
  ])('over %s says %s', async (server, said, notSaid) => {
    open([entry('g-moss', 'downloading', { sources: [source('Attic shelf', 'available')] })], undefined, {
      image_url: ({ path }) => `${server}${String(path)}?token=t`,
    });
    const connection = within(block('Moss Gardens')).getByRole('group', { name: 'Download connection' });
    expect(await within(connection).findByText(said)).toBeTruthy();
    expect(within(connection).queryByText(notSaid)).toBeNull();
  });

  it('draws the rate history as it changes, with a text alternative', () => {
    const { rerender } = open([entry('g-moss', 'downloading', { bytes_per_second: MB })]);
    const graph = () => screen.getByRole('img', { name: /Download rate/ });
    expect(graph().getAttribute('aria-label')).toBe('Download rate: not enough readings yet');
    rerender([entry('g-moss', 'downloading', { bytes_per_second: 2 * MB })]);
    rerender([entry('g-moss', 'downloading', { bytes_per_second: 2 * MB })]);
    expect(graph().getAttribute('aria-label')).toBe('Download rate over the last 2 readings: now 2.0 MB/s, highest 2.0 MB/s');
    expect(graph().querySelector('.gauge-line')?.getAttribute('points')).toBe('0,16 100,0');
    rerender([entry('g-moss', 'paused')]);
    expect(screen.getByText('Idle')).toBeTruthy();
    expect(graph().querySelectorAll('.gauge-fill')).toHaveLength(1);
  });

  it('asks before a cancel and passes the answer on exactly', () => {
    const { onCancel } = open([entry('g-moss', 'downloading')]);
    fireEvent.click(within(block('Moss Gardens')).getByRole('button', { name: 'Cancel' }));
    const question = screen.getByRole('dialog', { name: 'Stop downloading Moss Gardens?' });
    expect(question.textContent).toContain('40.0 MB of Moss Gardens has been written to /games/g-moss.zip.');
    fireEvent.click(within(question).getByRole('button', { name: 'Never mind' }));
    expect(onCancel).not.toHaveBeenCalled();

    fireEvent.click(within(block('Moss Gardens')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove 40.0 MB' }));
    expect(onCancel).toHaveBeenLastCalledWith('g-moss', true);
    fireEvent.click(within(block('Moss Gardens')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Keep the files' }));
    expect(onCancel).toHaveBeenLastCalledWith('g-moss', false);
    expect(screen.queryByRole('dialog', { name: /Stop downloading/ })).toBeNull();
  });

  it.each([
    {
      what: 'a cancel with pieces still arriving says what stays on disk and what of it is kept',
      asked: entry('g-moss', 'downloading', { downloaded_bytes: 36 * MB, finished_bytes: 30 * MB }),
      press: 'Cancel',
      says:
        'Keeping the files leaves 36.0 MB on disk, of which its finished pieces, 30.0 MB, are kept for later: ' +
        'the download picks up from them and fetches the rest again.',
      keep: true,
    },
    {
      what: 'a cancel with every written piece finished says what keeping saves',
      asked: entry('g-moss', 'downloading', { downloaded_bytes: 30 * MB, finished_bytes: 30 * MB }),
      press: 'Cancel',
      says: 'Keeping the files keeps its finished pieces, 30.0 MB of it: the download picks up from there later.',
      keep: true,
    },
    {
      what: 'a cancel before any piece finished offers only removing',
      asked: entry('g-moss', 'downloading', { downloaded_bytes: 6 * MB, finished_bytes: 0 }),
      press: 'Cancel',
      says: 'No piece of it has finished yet, so keeping the files would keep nothing: the next start fetches it all again.',
      keep: false,
    },
    {
      what: 'a dismissal of a stopped download with its pieces',
      asked: entry('g-moss', 'failed', { downloaded_bytes: 20 * MB, finished_bytes: 20 * MB }),
      press: 'Dismiss',
      says: 'Keeping the files keeps its finished pieces, 20.0 MB of it: the download picks up from there later.',
      keep: true,
    },
  ])('$what', ({ asked, press, says, keep }) => {
    const { onCancel, onDismiss } = open([asked]);
    fireEvent.click(within(block('Moss Gardens')).getByRole('button', { name: press }));
    const question = screen.getByRole('dialog', { name: /^(Stop downloading|Remove) Moss Gardens/ });
    expect(question.textContent).toContain(says);
    const answers = within(question).getAllByRole('button').map((b) => b.textContent);
    const remove = `Remove ${asked.downloaded_bytes / MB}.0 MB`;
    expect(answers).toEqual(keep ? ['Never mind', 'Keep the files', remove] : ['Never mind', remove]);
    fireEvent.click(within(question).getByRole('button', { name: remove }));
    expect((press === 'Cancel' ? onCancel : onDismiss)).toHaveBeenCalledWith('g-moss', true);
  });

  it.each([
    ['finishes', entry('g-moss', 'completed', { downloaded_bytes: 100 * MB })],
    ['fails', entry('g-moss', 'failed', { error: 'Disk full' })],
  ])('takes the cancel question away once the download %s behind it, and cancels nothing', (_, ended) => {
    const { onCancel, rerender } = open([entry('g-moss', 'downloading')]);
    fireEvent.click(within(block('Moss Gardens')).getByRole('button', { name: 'Cancel' }));
    expect(screen.getByRole('dialog', { name: 'Stop downloading Moss Gardens?' })).toBeTruthy();
    rerender([ended]);
    expect(screen.queryByRole('dialog', { name: 'Stop downloading Moss Gardens?' })).toBeNull();
    expect(within(block('Moss Gardens')).getByText(ended.status)).toBeTruthy();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it.each([
    ['a failed entry with bytes asks', entry('g-moss', 'failed', { error: 'Disk full' }), true],
    ['a paused entry asks', entry('g-moss', 'paused'), true],
    ['a completed entry goes at once', entry('g-moss', 'completed', { downloaded_bytes: 100 * MB }), false],
    ['an entry without bytes goes at once', entry('g-moss', 'canceled', { downloaded_bytes: 0 }), false],
  ])('dismissing: %s', (_, e, asks) => {
    const { onDismiss } = open([e]);
    fireEvent.click(within(block('Moss Gardens')).getByRole('button', { name: 'Dismiss' }));
    if (asks) {
      const question = screen.getByRole('dialog', { name: 'Remove Moss Gardens from the list?' });
      expect(question.textContent).toContain('of Moss Gardens is written to /games/g-moss.zip.');
      expect(onDismiss).not.toHaveBeenCalled();
      fireEvent.click(within(question).getByRole('button', { name: /^Remove / }));
      expect(onDismiss).toHaveBeenCalledWith('g-moss', true);
    } else {
      expect(screen.queryByRole('dialog', { name: /Remove/ })).toBeNull();
      expect(onDismiss).toHaveBeenCalledWith('g-moss', false);
    }
  });

  // After a restart the back end lists a finished package with nothing counted as written.
  it.each([
    ['completed', entry('g-moss', 'completed', { downloaded_bytes: 0 })],
    ['installing', entry('g-moss', 'installing', { downloaded_bytes: 0, current_file: 'Unpacking game files…' })],
  ])('%s: the whole size shows as written', (_, e) => {
    open([e]);
    const moss = block('Moss Gardens');
    expect(within(moss).getByText('100.0 MB of 100.0 MB')).toBeTruthy();
    expect(within(moss).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
  });

  it.each([
    ['queued', true],
    ['downloading', true],
    ['verifying', true],
    ['paused', false],
    ['completed', false],
    ['installing', false],
    ['failed', false],
    ['canceled', false],
  ] as const)('%s: the sources are named: %s', (status, named) => {
    open([entry('g-moss', status, { sources: [source('Quellmoor server', 'available'), source('Attic', 'available')] })]);
    const connection = within(block('Moss Gardens')).queryByRole('group', { name: 'Download connection' });
    expect(connection !== null).toBe(named);
  });

  it("moves the connection's sheen and pulse a step with every second change of the entry, and only then", () => {
    const sources = [source('Quellmoor server', 'available')];
    const first = entry('g-moss', 'downloading', { sources });
    const { rerender } = open([first]);
    const steps = () => {
      const connection = within(block('Moss Gardens')).getByRole('group', { name: 'Download connection' }) as HTMLElement;
      return [connection.style.getPropertyValue('--sheen-step'), connection.dataset.pulse];
    };
    expect(steps()).toEqual(['0', '0']);
    rerender([first]);
    rerender([first]);
    expect(steps()).toEqual(['0', '0']);
    const seen = [];
    for (let i = 1; i <= SHEEN_STEPS * CHANGES_PER_STEP; i += 1) {
      rerender([entry('g-moss', 'downloading', { sources, downloaded_bytes: (40 + i) * MB })]);
      seen.push(steps());
    }
    // Across the line and back to its start; the pulse beats on its own count.
    const each = (values: string[]) => values.flatMap((v) => Array.from({ length: CHANGES_PER_STEP }, () => v));
    const sheen = ['0', ...Array.from({ length: SHEEN_STEPS - 1 }, (_, i) => String(i + 1))];
    expect(seen.map(([s]) => s)).toEqual([...each(sheen).slice(1), '0']);
    expect(seen.slice(0, PULSE_STEPS * CHANGES_PER_STEP).map(([, pulse]) => pulse)).toEqual([...each(['0', '1', '2', '3', '4']).slice(1), '0']);
  });

  it('offers nothing while a package is unpacked, and says so when empty', async () => {
    const { rerender, onClose } = open([entry('g-moss', 'installing', { current_file: 'Unpacking game files…' })], () => {
      throw 'no disk';
    });
    expect(within(block('Moss Gardens')).queryAllByRole('button')).toHaveLength(0);
    expect(screen.getByText('Unpacking game files…')).toBeTruthy();
    rerender([]);
    expect(screen.getByText('Nothing downloading')).toBeTruthy();
    await waitFor(() => expect(document.querySelectorAll('.gauge-head .muted')[1]?.textContent).toBe('—'));
    fireEvent.click(document.querySelector('.drawer-backdrop')!);
    expect(onClose).toHaveBeenCalled();
  });
});

describe('where the keyboard goes when its entry changes', () => {
  // The shell takes a dismissed entry out of the list at once.
  function Shell({ initial }: { initial: DownloadEntry[] }) {
    const [entries, setEntries] = useState(initial);
    const none = () => undefined;
    const dismiss = (gameId: string) => setEntries((list) => list.filter((e) => e.game_id !== gameId));
    return <DownloadsDrawer entries={entries} onPause={none} onResume={none} onCancel={none} onDismiss={dismiss} onClose={none} />;
  }
  // As a click does in the window: the pressed button takes the focus first.
  const press = (button: HTMLElement) => {
    button.focus();
    fireEvent.click(button);
  };
  const done = (gameId: string) => entry(gameId, 'completed', { downloaded_bytes: 100 * MB });
  const waiting = (gameId: string) => entry(gameId, 'paused');

  it.each([
    ['to the entry that takes its place', [done('g-moss'), done('g-paper')], 'Moss Gardens', 'Paper Kingdoms', 'Dismiss'],
    ['to the entry before it when it was the last', [done('g-moss'), done('g-paper')], 'Paper Kingdoms', 'Moss Gardens', 'Dismiss'],
    ['after "Keep the files", likewise', [waiting('g-moss'), waiting('g-paper')], 'Moss Gardens', 'Paper Kingdoms', 'Resume'],
    ['to the heading when none is left', [done('g-moss')], 'Moss Gardens', null, 'Downloads'],
  ])('a dismissed entry gives it %s', async (_what, entries, dismissed, next, name) => {
    new FakeBackend({ disk_usage: { available_bytes: MB, total_bytes: MB } }).install();
    renderWithClient(<Shell initial={entries} />);
    press(within(block(dismissed)).getByRole('button', { name: 'Dismiss' }));
    const question = screen.queryByRole('dialog', { name: `Remove ${dismissed} from the list?` });
    if (question) press(within(question).getByRole('button', { name: 'Keep the files' }));
    expect(screen.queryByRole('group', { name: dismissed })).toBeNull();
    const expected = next ? within(block(next)).getByRole('button', { name }) : screen.getByRole('heading', { name });
    await waitFor(() => expect(document.activeElement).toBe(expected));
  });

  it('a cancelled entry gives it to what replaces Cancel', async () => {
    const { rerender } = open([entry('g-moss', 'downloading')]);
    const cancel = within(block('Moss Gardens')).getByRole('button', { name: 'Cancel' });
    press(cancel);
    press(screen.getByRole('button', { name: 'Keep the files' }));
    expect(document.activeElement).toBe(cancel);
    rerender([entry('g-moss', 'canceled')]);
    await waitFor(() => expect(document.activeElement).toBe(within(block('Moss Gardens')).getByRole('button', { name: 'Dismiss' })));
  });
});
