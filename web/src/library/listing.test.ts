import { describe, expect, it } from 'vitest';
import { gameSummary, installedGame } from '../test/games';
import {
  installedSegment,
  libraryEmpty,
  libraryPath,
  offlineFallback,
  sortOrder,
  storePath,
  truncationNote,
  type LibraryParams,
} from './listing';
import { columnsFor, visibleRows } from './windowing';

describe('what the tabs ask the server for', () => {
  const library = (extra: Partial<LibraryParams>): LibraryParams => ({ search: '', filter: 'all', sort: 'played', groupId: null, ...extra });

  it.each([
    [library({}), '/games?scope=library&sort=played&order=desc&limit=200'],
    [library({ sort: 'title' }), '/games?scope=library&sort=title&order=asc&limit=200'],
    [library({ filter: 'favourites', sort: 'playtime' }), '/games?scope=library&favoritesOnly=true&sort=playtime&order=desc&limit=200'],
    [library({ search: 'salt & iron', groupId: 'col-1', sort: 'added' }), '/games?scope=library&search=salt+%26+iron&collectionId=col-1&sort=added&order=desc&limit=200'],
    // "Installed" is filtered on this machine from the answer to "All".
    [library({ filter: 'installed' }), '/games?scope=library&sort=played&order=desc&limit=200'],
  ])('the Library asks %o as %s', (params, path) => {
    expect(libraryPath(params)).toBe(path);
  });

  it.each([
    [{ search: '', genre: null, sort: 'added' as const }, '/games?sort=added&order=desc&limit=120'],
    [{ search: 'moss', genre: 'Role Playing', sort: 'title' as const }, '/games?search=moss&genre=Role+Playing&sort=title&order=asc&limit=120'],
    [{ search: '', genre: 'RPG', sort: 'size' as const }, '/games?genre=RPG&sort=size&order=desc&limit=120'],
  ])('the Store asks %o as %s', (params, path) => {
    expect(storePath(params)).toBe(path);
  });

  it.each([
    ['title', 'asc'],
    ['played', 'desc'],
    ['playtime', 'desc'],
    ['added', 'desc'],
    ['rating', 'desc'],
    ['released', 'desc'],
    ['size', 'desc'],
  ])('sorting by %s reads %s', (sort, order) => {
    expect(sortOrder(sort)).toBe(order);
  });
});

describe('the offline fallback', () => {
  const installed = [installedGame('g-b', 'Brass Harbour'), installedGame('g-a', 'Amber Mill'), installedGame('g-c', 'The Hollow Bell')];

  it('lists every installed game in its own order, by the search alone and ignoring case', () => {
    expect(offlineFallback(installed, '').map((g) => g.id)).toEqual(['g-b', 'g-a', 'g-c']);
    expect(offlineFallback(installed, 'HOLLOW').map((g) => g.id)).toEqual(['g-c']);
    expect(offlineFallback(installed, 'zzz')).toEqual([]);
  });

  it('builds each game from its installed entry alone', () => {
    const [game] = offlineFallback([installedGame('g-a', 'Amber Mill', { sizeBytes: 99, installedAt: '2025-03-01T00:00:00+00:00' })], '');
    expect(game).toMatchObject({
      id: 'g-a',
      title: 'Amber Mill',
      sortTitle: 'amber mill',
      kind: 'folder',
      sizeBytes: 99,
      addedAt: '2025-03-01T00:00:00+00:00',
      inLibrary: true,
      isFavorite: false,
      playSeconds: 0,
      availability: 'ready',
      matchStatus: 'unmatched',
    });
    expect(Object.values(game!.art).every((path) => path === null)).toBe(true);
  });
});

describe('the Installed segment', () => {
  const answer = [gameSummary('g-1', 'One'), gameSummary('g-2', 'Two'), gameSummary('g-3', 'Three')];
  const installed = [installedGame('g-3', 'Three'), installedGame('g-9', 'Nine beyond the page'), installedGame('g-1', 'One')];

  it('keeps the answer order for what it holds and adds the installed games it does not hold', () => {
    expect(installedSegment(answer, installed, '', false).map((g) => g.id)).toEqual(['g-1', 'g-3', 'g-9']);
  });

  it('matches the games beyond the page by the search, with the facts the page has of them', () => {
    const known = gameSummary('g-9', 'Nine beyond the page', { playSeconds: 3600 });
    const shown = installedSegment([], installed, 'beyond', false, (id) => (id === 'g-9' ? known : undefined));
    expect(shown).toEqual([known]);
  });

  it('with a group chosen shows only the answer, which alone knows the group', () => {
    expect(installedSegment(answer, installed, '', true).map((g) => g.id)).toEqual(['g-1', 'g-3']);
  });
});

describe('what the Library says', () => {
  it('says so when the server has more than it sent', () => {
    expect(truncationNote(200, 512)).toBe('Showing 200 of 512. Search to narrow the list.');
    expect(truncationNote(120, 1500)).toBe(`Showing 120 of ${(1500).toLocaleString()}. Search to narrow the list.`);
    expect(truncationNote(40, 40)).toBeNull();
  });

  it.each([
    [{ offline: true, groupName: 'Cosy', search: 'x' }, 'Nothing installed on this machine'],
    [{ offline: false, groupName: 'Cosy', search: 'x' }, 'Nothing in Cosy'],
    [{ offline: false, groupName: null, search: 'x' }, 'Nothing matches'],
    [{ offline: false, groupName: null, search: '' }, 'Your library is empty'],
  ])('when empty %o: %s', (state, title) => {
    expect(libraryEmpty(state).title).toBe(title);
  });
});

describe('drawing only what is on screen', () => {
  it.each([
    // top of list, viewport, stride, rows -> window (overscan 2)
    [{ listTop: 100, viewport: 800, stride: 100, rows: 50 }, { start: 0, end: 9 }],
    [{ listTop: -1000, viewport: 800, stride: 100, rows: 50 }, { start: 8, end: 20 }],
    [{ listTop: -4900, viewport: 800, stride: 100, rows: 50 }, { start: 47, end: 50 }],
    [{ listTop: 900, viewport: 800, stride: 100, rows: 50 }, { start: 0, end: 1 }],
    [{ listTop: 0, viewport: 800, stride: 0, rows: 7 }, { start: 0, end: 7 }],
    [{ listTop: 0, viewport: 800, stride: 100, rows: 0 }, { start: 0, end: 0 }],
  ])('%o gives rows %o', (input, window) => {
    expect(visibleRows({ ...input, overscan: 2 })).toEqual(window);
  });

  it.each([
    [158, 1],
    [331, 1],
    [332, 2],
    [704, 4],
    [100, 1],
  ])('a grid %d px wide has %d columns of at least 158 px', (width, columns) => {
    expect(columnsFor(width, 158, 16)).toBe(columns);
  });
});
