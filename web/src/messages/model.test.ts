import { describe, expect, it } from 'vitest';
import { conversationTitle, replyExcerpt, threadItems, toggleReaction } from './model';
import { mergeNewest, THREAD_PAGE } from './queries';
import { messageMenuItems } from './messageMenu';
import type { Conversation, Message, Reaction } from '../lib/messageTypes';
import { message } from '../test/messages';

const person = (userId: string, displayName: string, leftAt: string | null = null) => ({
  userId,
  username: userId,
  displayName,
  avatarUrl: null,
  leftAt,
});

const conversation = (kind: string, members: Conversation['members'], title: string | null = null): Conversation => ({
  id: 'c',
  kind,
  title,
  members,
  lastMessagePreview: null,
  unreadCount: 0,
});

describe('conversation titles', () => {
  const me = person('me', 'Me');
  it.each([
    ['its own title first', conversation('group', [me, person('a', 'Ann')], 'Raid night'), 'Raid night'],
    ['nobody else', conversation('direct', [me]), 'Just you'],
    ['the other member of a direct one', conversation('direct', [me, person('a', 'Ann')]), 'Ann'],
    ['the one who left, still', conversation('direct', [me, person('a', 'Ann', '2026-01-01T00:00:00Z')]), 'Ann'],
    ['someone without a name', conversation('direct', [me, person('a', '')]), 'Someone'],
    ['everyone else in a group', conversation('group', [person('a', 'Ann'), me, person('b', 'Bo', '2026-01-01T00:00:00Z')]), 'Ann, Bo'],
  ])('%s', (_, conv, title) => {
    expect(conversationTitle(conv, 'me')).toBe(title);
  });
});

describe('toggling a reaction', () => {
  const r = (emoji: string, count: number, mine: boolean): Reaction => ({ emoji, count, mine });
  it.each([
    ['mine alone disappears', [r('👍', 1, true), r('🎉', 2, false)], '👍', [r('🎉', 2, false)]],
    ['mine among others loses me', [r('👍', 3, true)], '👍', [r('👍', 2, false)]],
    ["others' gains me", [r('👍', 2, false)], '👍', [r('👍', 3, true)]],
    ['a new one goes last', [r('👍', 2, false)], '😮', [r('👍', 2, false), r('😮', 1, true)]],
  ])('%s', (_, before, emoji, after) => {
    expect(toggleReaction(before, emoji)).toEqual(after);
  });
});

describe('thread layout', () => {
  const at = (day: number, hour: number, minute = 0) => new Date(2026, 2, day, hour, minute);
  const sent = (id: string, senderId: string, when: Date) => message(id, senderId, { createdAt: when.toISOString() });
  const now = at(20, 18).getTime();
  const shape = (messages: Message[]) =>
    threadItems(messages, now).map((item) =>
      item.kind === 'day' ? `— ${item.label}` : `${item.message.id}${item.first ? ' first' : ''}${item.last ? ' last' : ''}`,
    );

  it('puts a separator before each day and joins close messages of one sender into a run', () => {
    const thread = [
      sent('a', 'ann', at(2, 9)),
      sent('b', 'ann', at(2, 9, 4)),
      sent('c', 'ann', at(2, 9, 20)), // too long after: a run of its own
      sent('d', 'bo', at(2, 9, 21)),
      sent('e', 'bo', at(19, 23, 58)),
      sent('f', 'bo', at(20, 0, 1)), // three minutes later, but the next day
      sent('g', 'ann', at(20, 0, 2)),
    ];
    expect(shape(thread)).toEqual([
      `— ${at(2, 9).toLocaleDateString(undefined, { day: 'numeric', month: 'long' })}`,
      'a first',
      'b last',
      'c first last',
      'd first last',
      '— Yesterday',
      'e first last',
      '— Today',
      'f first last',
      'g first last',
    ]);
  });

  it('names the weekday in the last week and the year for other years', () => {
    const days = [sent('x', 'ann', at(16, 12)), sent('y', 'ann', new Date(2025, 11, 31, 12))];
    const labels = threadItems(days, now).filter((i) => i.kind === 'day').map((i) => (i.kind === 'day' ? i.label : ''));
    expect(labels[0]).toBe(at(16, 12).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' }));
    expect(labels[1]).toContain('2025');
  });
});

describe('refreshing a thread that was paged back', () => {
  const page = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => message(`m${from + i}`, 'ann'));

  it('keeps the older messages in front of the fresh newest page', () => {
    const cached = { messages: page(0, THREAD_PAGE + 50), complete: true };
    const fresh = page(51, THREAD_PAGE + 51); // one new message at the end
    const merged = mergeNewest(cached, fresh);
    expect(merged.messages.map((m) => m.id)).toEqual(page(0, THREAD_PAGE + 51).map((m) => m.id));
    expect(merged.complete).toBe(true);
  });

  it('starts over when the fresh page no longer meets the cached messages', () => {
    const merged = mergeNewest({ messages: page(0, THREAD_PAGE), complete: true }, page(500, 500 + THREAD_PAGE));
    expect(merged.messages[0]!.id).toBe('m500');
    expect(merged.complete).toBe(false);
  });

  it('knows a short thread is whole', () => {
    expect(mergeNewest(undefined, page(0, 3))).toEqual({ messages: page(0, 3), complete: true });
  });
});

describe('the message menu', () => {
  const act = { reply: () => undefined, copy: () => undefined, withdraw: () => undefined, setMuted: () => undefined };
  const labels = (m: Message, mine: boolean) =>
    messageMenuItems(m, mine, 'Ann', act).map((item) => (item.kind === 'entry' ? item.label : '|'));
  it.each([
    ['own message', message('a', 'me'), true, ['Reply', 'Copy text', '|', 'Delete']],
    ['own withdrawn message', message('a', 'me', { deleted: true, body: '' }), true, []],
    ["another's withdrawn message", message('a', 'ann', { deleted: true, body: '' }), false, ['|', 'Mute Ann']],
    ["a muted sender's picture", message('a', 'ann', { body: '', muted: true }), false, ['Reply', '|', 'Unmute Ann']],
  ])('%s', (_, m, mine, expected) => {
    expect(labels(m, mine)).toEqual(expected);
  });
});

describe('the reply excerpt', () => {
  it('folds white space and keeps 80 characters, or names an attachment', () => {
    expect(replyExcerpt('  one\n\n two\tthree ')).toBe('one two three');
    expect(replyExcerpt('x'.repeat(100))).toHaveLength(80);
    expect(replyExcerpt('   ')).toBe('an attachment');
  });
});
