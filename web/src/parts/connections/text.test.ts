import { describe, expect, it } from 'vitest';
import { essentials, homePath, plural, syncedAgo } from './text';
import { attentionCard } from './Connections';
import { folderName } from './cards';
import { timetableSummary } from './timetableSummary';

describe('the essentials summary', () => {
  it('counts nothing connected as 0 of 3 and names all three', () => {
    const e = essentials('off', 'off', 'off');
    expect(e.text).toBe('0 of 3 essentials working');
    expect(e.tooltip).toBe('Not working yet: Deadlines, Timetable, Notes folder');
  });

  it('counts only what works and names the rest, attention included', () => {
    expect(essentials('connected', 'attention', 'connected')).toMatchObject({ text: '2 of 3 essentials working', tooltip: 'Not working yet: Timetable' });
    expect(essentials('connected', 'connected', 'connected')).toMatchObject({ text: '3 of 3 essentials working', tooltip: undefined });
  });
});

describe('the attention card', () => {
  it.each([
    [{ canvas: 'attention', timetableFailing: true, feedFailing: true, keyRejected: true }, 'canvas'],
    [{ canvas: 'connected', timetableFailing: true, feedFailing: true, keyRejected: true }, 'timetable'],
    [{ canvas: 'off', timetableFailing: false, feedFailing: true, keyRejected: true }, 'canvas-feed'],
    [{ canvas: 'off', timetableFailing: false, feedFailing: false, keyRejected: true }, 'claude'],
    [{ canvas: 'connected', timetableFailing: false, feedFailing: false, keyRejected: false }, null],
  ] as const)('%j singles out %s', (input, card) => {
    expect(attentionCard(input)).toBe(card);
  });
});

describe('small words', () => {
  it('counts nouns', () => {
    expect([plural(1, 'unit'), plural(0, 'unit'), plural(2, 'class', 'classes'), plural(1, 'memory', 'memories')]).toEqual(['1 unit', '0 units', '2 classes', '1 memory']);
  });

  it('says how long ago, or nothing without a date', () => {
    const now = new Date('2026-03-04T10:00:00Z');
    expect(syncedAgo('2026-03-04T09:55:00Z', now)).toBe('synced 5 min ago');
    expect(syncedAgo(null, now)).toBe('');
    expect(syncedAgo(new Date('2026-03-04T08:00:00Z'), now, 'tested')).toBe('tested 2 h ago');
  });

  it.each([
    ['/Users/ada/Documents/Tessel/', '~/Documents/Tessel'],
    ['/home/ada/Notes', '~/Notes'],
    ['/srv/notes//', '/srv/notes'],
    ['/', '/'],
  ])('shows %s as %s', (path, shown) => {
    expect(homePath(path)).toBe(shown);
  });

  it.each([
    ['/home/ada/Documents/Tessel/', 'Tessel in Documents'],
    ['/notes', 'notes'],
    ['/', 'Tessel'],
  ])('names the folder %s as %s', (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});

describe('the timetable summary', () => {
  const at = (iso: string) => ({ uid: iso, start: iso, end: iso, title: 'Lecture', unit: 'ABCD1234', where: null });
  it('counts the busiest week ahead and names the next class', () => {
    const now = new Date(2026, 2, 2, 8, 0);
    const events = [
      at(new Date(2026, 1, 1, 9).toISOString()), // past: not counted
      at(new Date(2026, 2, 2, 9, 5).toISOString()),
      at(new Date(2026, 2, 4, 9).toISOString()),
      at(new Date(2026, 2, 9, 9, 4).toISOString()), // under a week after the first
      at(new Date(2026, 2, 20, 9).toISOString()),
    ];
    expect(timetableSummary(events, now)).toBe('3 classes a week · next ABCD1234 Lecture, Mon 09:05');
  });

  it('says when nothing is coming', () => {
    expect(timetableSummary([], new Date())).toBe('No classes coming up');
  });
});
