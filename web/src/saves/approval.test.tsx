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
      if (!approval.allowed) return { remote: { state: 'needs-approval' }, local: null, approval };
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
  `Moss Gardens keeps its saves in ${shown(folder)}. Let cloud saves read and replace that folder?`;

afterEach(() => {
  delete window.__QUELLMOOR__;
});

describe('a save folder of the member’s', () => {
  it('is asked about, allowed, withdrawn, and asked about again when the rule names another', async () => {
    const fake = backend();
    const first = open('{documents}/My Games/Moss Gardens/Saves');
    const section = await screen.findByRole('region', { name: 'Cloud saves' });

    // Asked before anything is read: nothing to upload or restore yet.
    expect(await within(section).findByText(question(MOSS))).toBeTruthy();
    expect(within(section).queryByRole('button', { name: 'Upload' })).toBeNull();
    expect(within(section).queryByRole('button', { name: 'Download' })).toBeNull();

    fireEvent.click(within(section).getByRole('button', { name: 'Allow' }));
    expect(await within(section).findByRole('button', { name: 'Stop using this folder' })).toBeTruthy();
    expect(fake.callsOf('allow_save_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: MOSS }]);
    expect(within(section).getByText(/^2 files · 2\.0 KB · captured /)).toBeTruthy();
    expect(within(section).queryByText(question(MOSS))).toBeNull();
    expect((within(section).getByRole('button', { name: 'Upload' }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(within(section).getByRole('button', { name: 'Stop using this folder' }));
    expect(await within(section).findByText(question(MOSS))).toBeTruthy();
    expect(fake.callsOf('withdraw_save_folder').map((c) => c.args)).toEqual([{ gameId: 'g-moss', folder: MOSS }]);
    expect(within(section).queryByRole('button', { name: 'Upload' })).toBeNull();

    fireEvent.click(within(section).getByRole('button', { name: 'Allow' }));
    await within(section).findByRole('button', { name: 'Stop using this folder' });
    expect(fake.callsOf('allow_save_folder')).toHaveLength(2);
    first.unmount();

    // The rule now names another folder: the approval of the first does not cover it.
    open('{appdata}/Studio/Moss');
    const again = await screen.findByRole('region', { name: 'Cloud saves' });
    expect(await within(again).findByText(question(STUDIO))).toBeTruthy();
    expect(within(again).getByRole('button', { name: 'Allow' })).toBeTruthy();
    expect(fake.callsOf('save_status').at(-1)!.args).toEqual({ gameId: 'g-moss', rule: rule('{appdata}/Studio/Moss') });
    expect(fake.callsOf('push_save')).toEqual([]);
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
