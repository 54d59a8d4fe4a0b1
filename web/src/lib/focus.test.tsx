import { describe, expect, it } from 'vitest';
import { useLayoutEffect, useRef, useState } from 'react';
import { act, render, screen } from '@testing-library/react';
import { focusIsLost, nearestStableControl, placeOf, useFocusNextStep } from './focus';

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
  it('is the element while it can hold the focus, else the first control of its nearest ancestor still in the page', () => {
    document.body.innerHTML = `
      <section id="list"><button id="first">First</button>
        <div id="entry"><button id="gone">Dismiss</button><button id="other" disabled>Resume</button></div>
      </section>
      <div id="dialog"><button id="inside">Keep the files</button></div>`;
    const gone = document.getElementById('gone')!;
    const place = placeOf(gone);
    expect(nearestStableControl(place)).toBe(gone);
    document.getElementById('entry')!.remove();
    expect(nearestStableControl(place)?.id).toBe('first');
    // What lies in the closing overlay does not count.
    const dialog = document.getElementById('dialog')!;
    dialog.append(document.getElementById('list')!);
    document.getElementById('first')!.remove();
    expect(nearestStableControl(place, dialog)).toBeNull();
  });
});
