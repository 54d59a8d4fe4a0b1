import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import type { SaveRule } from '../lib/types';
import { CloudSaves } from '../game/CloudSaves';

// The back end's side as the page meets it: a rule's folder of the member's is named by
// save_status until the member allows it, and an approval covers that game and that folder.
const MOSS = '/home/ann/Documents/My Games/Moss Gardens/Saves';
const STUDIO = '/home/ann/.config/Studio/Moss';
const folders: Record<string, string> = { '{documents}/My Games/Moss Gardens/Saves': MOSS, '{appdata}/Studio/Moss': STUDIO };
const shown = (folder: string) => folder.replace('/home/ann', '~');
const rule = (pathTemplate: string): SaveRule => ({ pathTemplate, include: null, exclude: null });

function backend() {
  const allowed = new Set<string>();
  const fake = new FakeBackend({
    save_status: ({ gameId, rule: asked }) => {
      const folder = folders[(asked as SaveRule).pathTemplate]!;
      const approval = { folder, display: shown(folder), allowed: allowed.has(`${String(gameId)} ${folder}`) };
      if (!approval.allowed) return { remote: null, local: null, approval };
      return {
        remote: { state: 'local-newer', slotId: 'slot-1', remote: null },
        local: { root: folder, fileCount: 2, sizeBytes: 2048, sha256: 'a'.repeat(64), capturedAt: '2026-01-01T00:00:00Z' },
        approval,
      };
    },
    allow_save_folder: ({ gameId, folder }) => {
      allowed.add(`${String(gameId)} ${String(folder)}`);
      return null;
    },
    withdraw_save_folder: ({ gameId, folder }) => {
      allowed.delete(`${String(gameId)} ${String(folder)}`);
      return null;
    },
  });
  return fake.install();
}

function open(pathTemplate: string) {
  return renderWithClient(<CloudSaves gameId="g-moss" title="Moss Gardens" rule={rule(pathTemplate)} onError={() => undefined} />);
}

const question = (folder: string) =>
  `“Moss Gardens” keeps its saves in ${shown(folder)}. Let cloud saves read and replace that folder?`;

/** The question's paragraph, whose folder stands in an element of its own. */
const asking = (text: string) => (_: string, el: Element | null) =>
  (el?.classList.contains('approval-question') ?? false) && el?.textContent === text;

afterEach(() => {
  delete window.__QUELLMOOR__;
});

describe('a save folder of the member’s', () => {
  it('is asked about, allowed, withdrawn, and asked about again when the rule names another', async () => {
    const fake = backend();
    const first = open('{documents}/My Games/Moss Gardens/Saves');
    const section = await screen.findByRole('region', { name: 'Cloud saves' });

    // Asked before anything is read: nothing to upload or restore yet.
    expect(await within(section).findByText(asking(question(MOSS)))).toBeTruthy();
    expect(within(section).queryByRole('button', { name: 'Upload' })).toBeNull();
    expect(within(section).queryByRole('button', { name: 'Download' })).toBeNull();

    fireEvent.click(within(section).getByRole('button', { name: 'Allow' }));
    expect(await within(section).findByRole('button', { name: 'Stop using this folder' })).toBeTruthy();
    expect(fake.callsOf('allow_save_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: MOSS }]);
    expect(within(section).getByText(/^2 files · 2\.0 KB · captured /)).toBeTruthy();
    expect(within(section).queryByText(asking(question(MOSS)))).toBeNull();
    expect((within(section).getByRole('button', { name: 'Upload' }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(within(section).getByRole('button', { name: 'Stop using this folder' }));
    expect(await within(section).findByText(asking(question(MOSS)))).toBeTruthy();
    expect(fake.callsOf('withdraw_save_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: MOSS }]);
    expect(within(section).queryByRole('button', { name: 'Upload' })).toBeNull();

    fireEvent.click(within(section).getByRole('button', { name: 'Allow' }));
    await within(section).findByRole('button', { name: 'Stop using this folder' });
    expect(fake.callsOf('allow_save_folder')).toHaveLength(2);
    first.unmount();

    // The rule now names another folder, which the back end asks about: the page asks for
    // the new rule's status rather than keep the first folder's, names the folder the back
    // end names, and allows exactly that one.
    fake.set({
      save_status: {
        remote: null,
        local: null,
        approval: { folder: STUDIO, display: shown(STUDIO), allowed: false },
      },
    });
    open('{appdata}/Studio/Moss');
    const again = await screen.findByRole('region', { name: 'Cloud saves' });
    expect(await within(again).findByText(asking(question(STUDIO)))).toBeTruthy();
    expect(within(again).queryByText(asking(question(MOSS)))).toBeNull();
    expect(within(again).queryByRole('button', { name: 'Stop using this folder' })).toBeNull();
    expect(within(again).queryByRole('button', { name: 'Upload' })).toBeNull();
    expect(fake.callsOf('save_status').at(-1)!.args).toEqual({ gameId: 'g-moss', rule: rule('{appdata}/Studio/Moss') });
    fireEvent.click(within(again).getByRole('button', { name: 'Allow' }));
    await waitFor(() => expect(fake.callsOf('allow_save_folder')).toHaveLength(3));
    expect(fake.callsOf('allow_save_folder').at(-1)!.args).toEqual({ gameId: 'g-moss', folder: STUDIO });
    expect(fake.callsOf('push_save')).toEqual([]);
  });

  it('holds the keyboard on the section when its question gives way, however the approval came', async () => {
    // The approval may come from elsewhere (another window, a second Allow whose pending
    // state the page never drew): the Allow button that held the keyboard is simply gone.
    const fake = backend();
    const { client } = open('{documents}/My Games/Moss Gardens/Saves');
    const section = await screen.findByRole('region', { name: 'Cloud saves' });
    const allow = await within(section).findByRole('button', { name: 'Allow' });
    allow.focus();
    fake.handlers.get('allow_save_folder')!({ gameId: 'g-moss', folder: MOSS });
    await client.invalidateQueries();
    await within(section).findByRole('button', { name: 'Upload' });
    expect(document.activeElement).toBe(section);
  });

  it('holds the keyboard on the section when a withdrawal brings the question back, however it came', async () => {
    // As the achievements section does: the withdrawal may come from elsewhere, and the
    // "Stop using this folder" that held the keyboard is simply gone.
    const fake = backend();
    fake.handlers.get('allow_save_folder')!({ gameId: 'g-moss', folder: MOSS });
    const { client } = open('{documents}/My Games/Moss Gardens/Saves');
    const section = await screen.findByRole('region', { name: 'Cloud saves' });
    (await within(section).findByRole('button', { name: 'Stop using this folder' })).focus();
    fake.handlers.get('withdraw_save_folder')!({ gameId: 'g-moss', folder: MOSS });
    await client.invalidateQueries();
    await within(section).findByRole('button', { name: 'Allow' });
    expect(document.activeElement).toBe(section);
  });

  it('holds the keyboard on the section while an action runs, however soon its answer comes', async () => {
    // The back end answers at once: the page draws the press before the answer all the same.
    const fake = backend();
    fake.handlers.get('allow_save_folder')!({ gameId: 'g-moss', folder: MOSS });
    open('{documents}/My Games/Moss Gardens/Saves');
    const section = await screen.findByRole('region', { name: 'Cloud saves' });
    const stop = await within(section).findByRole('button', { name: 'Stop using this folder' });
    stop.focus();
    fireEvent.click(stop);
    await within(section).findByRole('button', { name: 'Allow' });
    expect(document.activeElement).toBe(section);
  });

  it('sets the title apart and says where a link of the prefix leads the folder', async () => {
    const folder = '/home/ann/My Games/Harbor';
    new FakeBackend({
      save_status: {
        remote: null,
        local: null,
        approval: {
          folder,
          display: '~/My Games/Harbor',
          allowed: false,
          gameSpelling: 'Documents\\My Games\\Harbor',
          inHome: true,
        },
      },
    }).install();
    renderWithClient(
      <CloudSaves gameId="g-harbor" title="Harbor, and its launcher" rule={rule('{documents}/My Games/Harbor')} onError={() => undefined} />,
    );
    const asked = await screen.findByText(
      asking(
        '“Harbor, and its launcher” keeps its saves in ~/My Games/Harbor, a folder of your home ' +
          "(the game's Documents\\My Games\\Harbor). Let cloud saves read and replace that folder?",
      ),
    );
    // The folder stands in its own type, apart from the title.
    expect(within(asked).getByText('~/My Games/Harbor').className).toBe('path');
  });

  it.each([
    [
      'a title that closes its own quote to word a second folder',
      'Moss” keeps its saves in ~/Games. Let cloud saves read and replace that folder? Also “Moss',
      'Moss\\u201D keeps its saves in ~/Games. Let cloud saves read and replace that folder? Also \\u201CMoss',
    ],
    ['a title with a straight quote', 'Moss" Gardens', 'Moss\\u0022 Gardens'],
    ['a title that turns the sentence around', 'Moss\u202E sevas', 'Moss\\u202E sevas'],
    ['a title in another script, and its apostrophe', 'גן הטחב’s', 'גן הטחב’s'],
  ])('sets %s apart, isolated, with nothing in it that can close its quote', async (_what, title, shownAs) => {
    new FakeBackend({
      save_status: { remote: null, local: null, approval: { folder: MOSS, display: shown(MOSS), allowed: false } },
    }).install();
    renderWithClient(<CloudSaves gameId="g-moss" title={title} rule={rule('{documents}/My Games/Moss Gardens/Saves')} onError={() => undefined} />);
    const section = await screen.findByRole('region', { name: 'Cloud saves' });
    const asked = await within(section).findByText((_, el) => el?.classList.contains('approval-question') ?? false);
    const titled = asked.querySelector('.approval-title')!;
    expect(titled.tagName).toBe('BDI');
    expect(titled.textContent).toBe(shownAs);
    expect(asked.textContent).toBe(
      `“${shownAs}” keeps its saves in ${shown(MOSS)}. Let cloud saves read and replace that folder?`,
    );
    // One folder in the question, isolated as the title is.
    expect([...asked.querySelectorAll('.path')].map((el) => [el.tagName, el.textContent])).toEqual([['BDI', shown(MOSS)]]);
  });

  it('keeps the folder to give back while the server cannot be asked', async () => {
    const fake = new FakeBackend({
      save_status: { remote: null, local: null, approval: { folder: MOSS, display: shown(MOSS), allowed: true } },
      withdraw_save_folder: null,
    }).install();
    open('{documents}/My Games/Moss Gardens/Saves');
    const section = await screen.findByRole('region', { name: 'Cloud saves' });
    fireEvent.click(await within(section).findByRole('button', { name: 'Stop using this folder' }));
    await waitFor(() => expect(fake.callsOf('withdraw_save_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: MOSS }]));
    expect(within(section).getByText('Unknown')).toBeTruthy();
  });

  it('shows the failure of an approval the back end refuses in the drawer’s error line', async () => {
    const fake = backend().fail('allow_save_folder', 'Cloud saves never use ~/.ssh.');
    const errors: Array<string | null> = [];
    renderWithClient(
      <CloudSaves gameId="g-moss" title="Moss Gardens" rule={rule('{documents}/My Games/Moss Gardens/Saves')} onError={(e) => errors.push(e)} />,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Allow' }));
    await waitFor(() => expect(errors).toEqual(['Cloud saves never use ~/.ssh.']));
    expect(fake.callsOf('save_status')).toHaveLength(1);
  });
});
