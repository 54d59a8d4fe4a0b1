import { afterEach, describe, expect, it } from 'vitest';
import { screen, within } from '@testing-library/react';
import { FakeBackend } from '../test/fakeBackend';
import { renderWithClient } from '../test/render';
import { CloudSaves } from '../game/CloudSaves';

// Where no approval can make a save usable, the back end says why in one sentence and the
// section shows it, in place of "Unknown".
const HOME_FILE = 'Cloud saves never use ~/.chromium-bsu: it is a file directly in your home folder.';

afterEach(() => {
  delete window.__QUELLMOOR__;
});

describe('a place no approval makes usable', () => {
  it('is said why in the Cloud saves section, with nothing to allow or upload', async () => {
    new FakeBackend({ save_status: { remote: null, local: null, unusable: HOME_FILE } }).install();
    renderWithClient(
      <CloudSaves
        gameId="g-bsu"
        title="Chromium B.S.U."
        rule={{ pathTemplate: '{userprofile}/.chromium-bsu', include: null, exclude: null }}
        onError={() => undefined}
      />,
    );
    const section = await screen.findByRole('region', { name: 'Cloud saves' });
    expect(await within(section).findByText(HOME_FILE)).toBeTruthy();
    expect(within(section).queryByText('Unknown')).toBeNull();
    expect(within(section).queryByRole('button', { name: 'Allow' })).toBeNull();
    expect((within(section).getByRole('button', { name: /Upload/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});
