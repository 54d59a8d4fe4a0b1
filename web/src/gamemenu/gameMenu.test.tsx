import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { gameSummary, installedGame } from '../test/games';
import type { ClientButton } from '../lib/types';
import { ContextMenu, drawnItems, placeMenu, SEPARATOR, type MenuEntry, type MenuItem } from './ContextMenu';
import { UninstallQuestion } from '../game/useUninstallGame';
import { styleRule } from '../test/styleSheet';
import { gameMenuItems, type GameMenuActions } from './gameMenu';

const actions = (): GameMenuActions => ({
  stop: vi.fn(),
  play: vi.fn(),
  install: vi.fn(),
  details: vi.fn(),
  setFavourite: vi.fn(),
  setInLibrary: vi.fn(),
  groups: vi.fn(),
  openFolder: vi.fn(),
  unlink: vi.fn(),
  uninstall: vi.fn(),
  openLink: vi.fn(),
});

/** Labels in order, "|" for a separator, "(off: reason)" for a disabled entry, "!" for danger. */
function describeItems(items: MenuItem[]): string[] {
  return items.map((item) => {
    if (item.kind === 'separator') return '|';
    let text = item.label;
    if (item.danger) text += ' !';
    if (item.disabled) text += ` (off: ${item.reason})`;
    return text;
  });
}

const owned = gameSummary('g-1', 'Lanterns');
const entry = installedGame('g-1', 'Lanterns');

describe('the game menu offers', () => {
  it.each([
    [
      'an installed game that runs',
      { game: owned, installed: entry, running: true },
      ['Stop', 'View details', '|', 'Add to favourites', 'Remove from library', 'Add to group…', '|', 'Open install folder',
        'Remove from this PC (keep files) (off: Quit the game first)', 'Uninstall (delete files) ! (off: Quit the game first)'],
    ],
    [
      'an installed game at rest',
      { game: { ...owned, isFavorite: true }, installed: entry, running: false },
      ['Play', 'View details', '|', 'Remove from favourites', 'Remove from library', 'Add to group…', '|', 'Open install folder',
        'Remove from this PC (keep files)', 'Uninstall (delete files) !'],
    ],
    [
      'a game that is neither installed nor owned',
      { game: { ...owned, inLibrary: false }, installed: null, running: false },
      ['Install', 'View details', '|', 'Add to favourites', 'Add to library', 'Add to group…'],
    ],
    [
      'a coming-soon game with a note',
      { game: { ...owned, availability: 'coming-soon', availabilityNote: 'Waiting for the last disc.' }, installed: null, running: false },
      ['Coming soon (off: Waiting for the last disc.)', 'View details', '|', 'Add to favourites', 'Remove from library', 'Add to group…'],
    ],
    [
      'a coming-soon game without one',
      { game: { ...owned, availability: 'coming-soon' }, installed: null, running: false },
      ['Coming soon (off: Not ready to install yet)', 'View details', '|', 'Add to favourites', 'Remove from library', 'Add to group…'],
    ],
    [
      'a game the server no longer has',
      { game: { ...owned, isMissing: true }, installed: null, running: false },
      ['Install (off: This game is no longer on the server)', 'View details', '|', 'Add to favourites', 'Remove from library', 'Add to group…'],
    ],
  ])('for %s', (_what, state, expected) => {
    expect(describeItems(gameMenuItems({ ...state, buttons: [] }, actions()))).toEqual(expected);
  });

  it('runs the action of the entry with the right value', () => {
    const act = actions();
    const items = gameMenuItems({ game: { ...owned, isFavorite: true, inLibrary: false }, installed: null, running: false, buttons: [] }, act);
    const byLabel = (label: string) => items.find((i): i is MenuEntry => i.kind === 'entry' && i.label === label)!;
    byLabel('Remove from favourites').run();
    byLabel('Add to library').run();
    expect(act.setFavourite).toHaveBeenCalledWith(false);
    expect(act.setInLibrary).toHaveBeenCalledWith(true);
  });

  it("ends with the operator's links, an unknown icon shown as an external link", () => {
    const buttons: ClientButton[] = [
      { id: 'b1', label: 'Report a broken game', url: 'https://example.org/broken', icon: 'wrench' },
      { id: 'b2', label: '<b>Wiki</b>', url: 'https://example.org/wiki', icon: 'no-such-icon' },
    ];
    const act = actions();
    const items = gameMenuItems({ game: owned, installed: null, running: false, buttons }, act);
    expect(describeItems(items).slice(-3)).toEqual(['|', 'Report a broken game', '<b>Wiki</b>']);
    render(<ContextMenu x={10} y={10} items={items} onClose={() => undefined} />);
    const wiki = screen.getByRole('menuitem', { name: '<b>Wiki</b>' });
    expect(wiki.querySelector('.lucide-external-link')).not.toBeNull();
    expect(screen.getByRole('menuitem', { name: 'Report a broken game' }).querySelector('.lucide-wrench')).not.toBeNull();
    expect(wiki.querySelector('b')).toBeNull();
    fireEvent.click(wiki);
    expect(act.openLink).toHaveBeenCalledWith('https://example.org/wiki');
  });

  it('asks before uninstalling with the title and the whole folder, which breaks where it must and is whole in its tooltip', () => {
    const folder = '/home/ann/Games/A folder name far longer than the dialog is wide/Lanterns of the Very Long Title';
    const { container } = render(<p><UninstallQuestion title="Lanterns" installPath={folder} /></p>);
    expect(container.textContent).toBe(`Delete every file of "Lanterns" from ${folder}?Cloud saves are kept.`);
    const path = container.querySelector('.path') as HTMLElement;
    expect([path.textContent, path.title]).toEqual([folder, folder]);
    expect(styleRule('.path')['overflow-wrap']).toBe('anywhere');
  });
});

describe('the context menu', () => {
  const entry = (label: string, extra: Partial<MenuEntry> = {}): MenuEntry => ({ kind: 'entry', label, run: vi.fn(), ...extra });

  it('draws a separator only between entries, never twice in a row', () => {
    const a = entry('a');
    const b = entry('b');
    expect(drawnItems([SEPARATOR, a, SEPARATOR, SEPARATOR, b, SEPARATOR])).toEqual([a, SEPARATOR, b]);
  });

  it('keeps 8 pixels free inside the window on every side', () => {
    expect(placeMenu(1000, 700, 220, 300, 1024, 768)).toEqual({ left: 796, top: 460 });
    expect(placeMenu(2, 3, 220, 300, 1024, 768)).toEqual({ left: 8, top: 8 });
    expect(placeMenu(100, 120, 220, 300, 1024, 768)).toEqual({ left: 100, top: 120 });
  });

  it('is moved up and left when opened near the bottom-right corner', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 220, height: 300 } as DOMRect);
    render(<ContextMenu x={window.innerWidth - 5} y={window.innerHeight - 5} items={[entry('a')]} onClose={() => undefined} />);
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 228}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 308}px`);
  });

  it('moves with the arrow keys over the entries that can be chosen', () => {
    const items = [entry('Play'), SEPARATOR, entry('Install', { disabled: true, reason: 'No' }), entry('Details'), entry('Groups')];
    render(<ContextMenu x={0} y={0} items={items} onClose={() => undefined} />);
    const menu = screen.getByRole('menu');
    const focused = () => (document.activeElement as HTMLElement).textContent;
    expect(focused()).toBe('Play');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(focused()).toBe('Details');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(focused()).toBe('Play');
    fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(focused()).toBe('Groups');
    fireEvent.keyDown(menu, { key: 'Home' });
    expect(focused()).toBe('Play');
    fireEvent.keyDown(menu, { key: 'End' });
    expect(focused()).toBe('Groups');
  });

  it('closes before it runs a chosen entry; a disabled one shows its reason and does nothing', () => {
    const order: string[] = [];
    const play = entry('Play', { run: () => order.push('run') });
    const off = entry('Install', { disabled: true, reason: 'Not ready to install yet' });
    render(<ContextMenu x={0} y={0} items={[play, off]} onClose={() => order.push('close')} />);
    const install = screen.getByRole('menuitem', { name: 'Install' });
    expect(install.getAttribute('aria-disabled')).toBe('true');
    expect(install.title).toBe('Not ready to install yet');
    fireEvent.click(install);
    expect(order).toEqual([]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Play' }));
    expect(order).toEqual(['close', 'run']);
  });

  it('closes on Escape and gives the focus back', () => {
    const card = document.createElement('button');
    document.body.append(card);
    const onClose = vi.fn();
    const { unmount } = render(<ContextMenu x={0} y={0} items={[entry('Play')]} returnFocus={card} onClose={onClose} />);
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    expect(document.activeElement).toBe(card);
    card.remove();
  });

  it.each([
    ['a press outside', () => fireEvent.mouseDown(document.body)],
    ['a scroll anywhere', () => fireEvent.scroll(window)],
    ['a resize', () => fireEvent(window, new Event('resize'))],
  ])('closes on %s, not on a press or right-click inside', (_what, happen) => {
    const onClose = vi.fn();
    render(<ContextMenu x={0} y={0} items={[entry('Play')]} onClose={onClose} />);
    const menu = screen.getByRole('menu');
    fireEvent.mouseDown(menu);
    const rightClick = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    menu.dispatchEvent(rightClick);
    expect(rightClick.defaultPrevented).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    happen();
    expect(onClose).toHaveBeenCalled();
  });
});
