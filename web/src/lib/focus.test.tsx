import { describe, expect, it } from 'vitest';
import { useLayoutEffect, useRef, useState } from 'react';
import { act, render, screen } from '@testing-library/react';
import { focusIsLost, nearestStableControl, placeOf, useFocusNextStep } from './focus';
import { dropFocusFromDisabled } from '../test/focus';

describe('focusIsLost', () => {
  const cases: Array<[string, (button: HTMLButtonElement) => void, boolean]> = [
    ['a control holds it', () => undefined, false],
    ['the body holds it', (button) => button.blur(), true],
    ['its control is disabled (the window has not taken it off yet)', (button) => (button.disabled = true), true],
    ['its control is out of the page', (button) => button.remove(), true],
  ];
  it.each(cases)('%s', (_what, change, lost) => {
    document.body.innerHTML = '<button type="button">Go</button>';
    const button = document.querySelector('button')!;
    button.focus();
    change(button);
    expect(focusIsLost()).toBe(lost);
  });
});

// A button that turns disabled while its action runs and the heading that takes the
// focus then; beside it, a later sibling looks at the focus in its own layout effect.
function Pending({ seen }: { seen: Array<string | null> }) {
  const [pending, setPending] = useState(false);
  return (
    <>
      <Section pending={pending} setPending={setPending} />
      <Looker seen={seen} pending={pending} />
    </>
  );
}

function Section({ pending, setPending }: { pending: boolean; setPending: (pending: boolean) => void }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useFocusNextStep(pending, () => heading.current);
  return (
    <>
      <h2 ref={heading} tabIndex={-1}>
        Saves
      </h2>
      <button type="button" disabled={pending} onClick={() => setPending(true)}>
        Upload
      </button>
      <button type="button" onClick={() => setPending(false)}>
        Done
      </button>
    </>
  );
}

function Looker({ seen }: { seen: Array<string | null>; pending: boolean }) {
  useLayoutEffect(() => {
    seen.push(document.activeElement?.textContent ?? null);
  });
  return null;
}

describe('useFocusNextStep', () => {
  it('moves a fallen focus before anything later in the same commit looks', () => {
    const seen: Array<string | null> = [];
    render(<Pending seen={seen} />);
    const upload = screen.getByRole('button', { name: 'Upload' });
    upload.focus();
    act(() => upload.click());
    expect(seen.at(-1)).toBe('Saves');
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Saves' }));
  });

  it('leaves a focus that did not fall, and acts only when its step changed', () => {
    const seen: Array<string | null> = [];
    const { rerender } = render(<Pending seen={seen} />);
    const done = screen.getByRole('button', { name: 'Done' });
    done.focus();
    act(() => screen.getByRole('button', { name: 'Upload' }).click());
    expect(document.activeElement).toBe(done);
    // The step as it was: a fallen focus stays where it fell.
    act(() => done.blur());
    rerender(<Pending seen={seen} />);
    expect(document.activeElement).toBe(document.body);
  });
});

describe('nearestStableControl', () => {
  // The rule of the guard below, from where a control stood once it is gone.
  it('is the element while it can hold the focus, else the control nearest to where it stood', () => {
    document.body.innerHTML = `
      <section id="list"><button id="first">First</button>
        <div id="entry"><button id="gone">Dismiss</button><button id="other" disabled>Resume</button></div>
        <div id="last"><button id="next">Open</button></div>
      </section>
      <div id="dialog"><button id="inside">Keep the files</button></div>`;
    const gone = document.getElementById('gone')!;
    const place = placeOf(gone);
    expect(nearestStableControl(place)).toBe(gone);
    // The next entry, not the first control of the list.
    document.getElementById('entry')!.remove();
    expect(nearestStableControl(place)?.id).toBe('next');
    // The one before it when nothing follows.
    document.getElementById('last')!.remove();
    expect(nearestStableControl(place)?.id).toBe('first');
    // What lies in the closing overlay does not count.
    const dialog = document.getElementById('dialog')!;
    dialog.append(document.getElementById('list')!);
    document.getElementById('first')!.remove();
    expect(nearestStableControl(place, dialog)).toBeNull();
    // The page as a whole is no place to go back to.
    expect(nearestStableControl(placeOf(document.body))).toBeNull();
  });
});

// The page's guard (installed for every test, as for the page) after a change of the
// page's own, outside React: where the focus goes when the control that held it goes.
describe('the focus guard', () => {
  const PAGE = `
    <main id="main" tabindex="-1">
      <section>
        <input aria-label="Search">
        <ul>
          <li id="row-a"><button id="a">Vote A</button><button id="a-open">Open A</button></li>
          <li id="row-b"><button id="b">Vote B</button></li>
          <li id="row-c"><button id="c">Vote C</button></li>
        </ul>
        <button id="more">Show more</button>
      </section>
    </main>
    <div role="dialog" tabindex="-1" aria-label="Ask">
        <h2 id="heading" tabindex="-1">Ask</h2>
        <ul><li id="row-d"><button id="d">Vote D</button></li></ul>
        <button id="close">Close</button>
      </div>`;
  const byId = (id: string) => document.getElementById(id)!;
  // The guard acts once the change is done, before anything is painted: after its microtasks.
  const changeDone = () => new Promise((resolve) => setTimeout(resolve));

  const cases: Array<[string, string, () => void, string]> = [
    ['a row taken away: the next row', 'b', () => byId('row-b').remove(), 'c'],
    ['the last row taken away: the row before it', 'c', () => byId('row-c').remove(), 'b'],
    ['the rows taken with their list: what follows the list', 'b', () => byId('row-b').parentElement!.remove(), 'more'],
    ['a control disabled: the next control of its row', 'a', () => ((byId('a') as HTMLButtonElement).disabled = true), 'a-open'],
    ['a row hidden: the row before it', 'c', () => byId('row-c').setAttribute('hidden', ''), 'b'],
    [
      'a control replaced: the one in its place',
      'b',
      () => byId('row-b').replaceChildren(Object.assign(document.createElement('button'), { id: 'b2' })),
      'b2',
    ],
    ['the last row of a dialog taken: its heading, not its Close', 'd', () => byId('row-d').remove(), 'heading'],
    ['the whole tab taken: the main area', 'a', () => document.querySelector('section')!.remove(), 'main'],
  ];
  it.each(cases)('%s', async (_what, focused, change, expected) => {
    document.body.innerHTML = PAGE;
    byId(focused).focus();
    change();
    await changeDone();
    expect(document.activeElement?.id).toBe(expected);
  });

  it('gives the focus back to a control that was disabled while its action ran, unless the member moved on', async () => {
    // As the window does: the focus falls off a disabled control at once.
    const stopDropping = dropFocusFromDisabled();
    try {
      document.body.innerHTML = PAGE;
      const a = byId('a') as HTMLButtonElement;
      a.focus();
      a.disabled = true;
      await changeDone();
      expect(document.activeElement?.id).toBe('a-open');
      a.disabled = false;
      await changeDone();
      expect(document.activeElement).toBe(a);

      a.disabled = true;
      await changeDone();
      byId('c').focus();
      a.disabled = false;
      await changeDone();
      expect(document.activeElement?.id).toBe('c');
    } finally {
      stopDropping();
    }
  });

  it('keeps the focus on a row put in a new place, and leaves alone a focus the member put away or a step placed', async () => {
    document.body.innerHTML = PAGE;
    const list = byId('row-a').parentElement!;
    byId('a').focus();
    list.append(byId('row-a'));
    await changeDone();
    expect(document.activeElement?.id).toBe('a');

    // Put away (a click on blank space), then its row goes: the focus stays away.
    byId('b').focus();
    byId('b').blur();
    byId('row-b').remove();
    await changeDone();
    expect(document.activeElement).toBe(document.body);

    // A named step puts the focus somewhere in the same change: it stays there.
    byId('c').focus();
    byId('row-c').remove();
    byId('more').focus();
    await changeDone();
    expect(document.activeElement?.id).toBe('more');
  });
});
