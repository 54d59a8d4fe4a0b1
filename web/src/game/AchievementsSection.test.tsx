import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeBackend, type Handlers } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import type { Achievement } from './detail';
import { AchievementsSection } from './AchievementsSection';
import { CloudSaves } from './CloudSaves';

const STATS = '/home/ann/.config/Moss';
const achievements: Achievement[] = [
  { id: 'a1', name: 'First jar', description: null, iconUrl: null, unlockedAt: null, globalPercent: null },
];
const rule = (achievementKey: string, sourceTemplate: string) => ({
  achievementKey,
  sourceTemplate,
  format: 'ini',
  selector: 'jars',
  comparator: 'gte',
  value: '1',
});
const rules = {
  save: [],
  launch: [],
  achievements: [rule('a1', '{appdata}/Moss/stats.ini'), rule('a2', '{appdata}/Moss/stats.ini'), rule('a3', '{install}/progress.json')],
};
const question =
  '“Moss Gardens” keeps its achievement records in ~/.config/Moss. Let Quellmoor read that folder?';
const asking = (text: string) => (_: string, el: Element | null) =>
  (el?.classList.contains('approval-question') ?? false) && el?.textContent === text;

function backend(extra: Handlers = {}) {
  return new FakeBackend({
    api_get: ({ path }) => (String(path).endsWith('/rules') ? rules : achievements),
    rule_file_folders: [{ folder: STATS, display: '~/.config/Moss', allowed: false }],
    allow_rule_folder: null,
    withdraw_rule_folder: null,
    ...extra,
  }).install();
}

function open(installed = true, errors: Array<string | null> = []) {
  return renderWithClient(
    <AchievementsSection gameId="g-moss" title="Moss Gardens" installed={installed} onError={(e) => errors.push(e)} />,
  );
}

afterEach(() => {
  delete window.__QUELLMOOR__;
});

describe('the achievements of a game whose records lie in a folder of the member’s', () => {
  it('asks once for that folder, read only, and allows exactly the folder the back end names', async () => {
    const fake = backend();
    open();
    const section = await screen.findByRole('region', { name: 'Achievements' });
    expect(await within(section).findByText(asking(question))).toBeTruthy();
    // Every rule file's template, each once, in one question to the back end.
    expect(fake.callsOf('rule_file_folders').map((c) => c.args)).toEqual([
      { gameId: 'g-moss', templates: ['{appdata}/Moss/stats.ini', '{install}/progress.json'] },
    ]);

    fake.set({ rule_file_folders: [{ folder: STATS, display: '~/.config/Moss', allowed: true }] });
    fireEvent.click(within(section).getByRole('button', { name: 'Allow' }));
    const stop = await within(section).findByRole('button', { name: 'Stop reading ~/.config/Moss' });
    expect(fake.callsOf('allow_rule_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: STATS }]);
    expect(within(section).queryByText(asking(question))).toBeNull();

    fake.set({ rule_file_folders: [{ folder: STATS, display: '~/.config/Moss', allowed: false }] });
    fireEvent.click(stop);
    expect(await within(section).findByText(asking(question))).toBeTruthy();
    expect(fake.callsOf('withdraw_rule_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: STATS }]);
  });

  it('holds the keyboard on the section when an answer changes what is asked, however it came', async () => {
    // An approval given elsewhere takes the Allow button away without the page ever
    // drawing it pending.
    const fake = backend();
    const { client } = open();
    const section = await screen.findByRole('region', { name: 'Achievements' });
    (await within(section).findByRole('button', { name: 'Allow' })).focus();
    fake.set({ rule_file_folders: [{ folder: STATS, display: '~/.config/Moss', allowed: true }] });
    await client.invalidateQueries();
    await within(section).findByRole('button', { name: 'Stop reading ~/.config/Moss' });
    expect(document.activeElement).toBe(section);
  });

  it('asks nothing for a game that is not installed, nor where every file lies in the game’s own places', async () => {
    const fake = backend();
    const first = open(false);
    await screen.findByRole('region', { name: 'Achievements' });
    expect(fake.callsOf('rule_file_folders')).toEqual([]);
    expect(screen.queryByRole('button', { name: 'Allow' })).toBeNull();
    first.unmount();

    fake.set({ rule_file_folders: [] });
    open();
    await waitFor(() => expect(fake.callsOf('rule_file_folders')).toHaveLength(1));
    expect(screen.queryByRole('button', { name: 'Allow' })).toBeNull();
  });

  it('shows a refused approval in the drawer’s error line', async () => {
    const fake = backend().fail('allow_rule_folder', 'Quellmoor never reads ~/.ssh.');
    const errors: Array<string | null> = [];
    open(true, errors);
    fireEvent.click(await screen.findByRole('button', { name: 'Allow' }));
    await waitFor(() => expect(errors).toEqual(['Quellmoor never reads ~/.ssh.']));
    expect(fake.callsOf('rule_file_folders')).toHaveLength(1);
  });

  it('says why where a rule file can never be read, beside the folders it asks about', async () => {
    const never =
      'Quellmoor cannot ask to read ~/Documents/stats.ini: it is a file directly in a folder your games keep their files in.';
    backend({ rule_file_folders: [{ unusable: never }, { folder: STATS, display: '~/.config/Moss', allowed: false }] });
    open();
    const section = await screen.findByRole('region', { name: 'Achievements' });
    expect(await within(section).findByText(never)).toBeTruthy();
    expect(within(section).getByText(asking(question))).toBeTruthy();
  });
});

describe('a save folder that holds the achievement records', () => {
  it('allowed or withdrawn in Cloud saves, asks the achievements question again at once', async () => {
    // The records lie inside the save folder: an approval for the saves covers reading them.
    const SAVES = '/home/ann/.config';
    let allowed = false;
    backend({
      save_status: () => ({ remote: null, local: null, approval: { folder: SAVES, display: '~/.config', allowed } }),
      rule_file_folders: () => [{ folder: STATS, display: '~/.config/Moss', allowed }],
      allow_save_folder: () => void (allowed = true),
      withdraw_save_folder: () => void (allowed = false),
    });
    const saveRule = { pathTemplate: '{appdata}', include: null, exclude: null };
    renderWithClient(
      <>
        <CloudSaves gameId="g-moss" title="Moss Gardens" rule={saveRule} onError={() => undefined} />
        <AchievementsSection gameId="g-moss" title="Moss Gardens" installed onError={() => undefined} />
      </>,
    );
    const saves = await screen.findByRole('region', { name: 'Cloud saves' });
    const records = await screen.findByRole('region', { name: 'Achievements' });
    expect(await within(records).findByText(asking(question))).toBeTruthy();

    fireEvent.click(await within(saves).findByRole('button', { name: 'Allow' }));
    expect(await within(records).findByRole('button', { name: 'Stop reading ~/.config/Moss' })).toBeTruthy();
    expect(within(records).queryByText(asking(question))).toBeNull();

    fireEvent.click(await within(saves).findByRole('button', { name: 'Stop using this folder' }));
    expect(await within(records).findByText(asking(question))).toBeTruthy();
  });
});
