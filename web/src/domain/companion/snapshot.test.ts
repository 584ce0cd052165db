process.env.TZ = 'Australia/Sydney';
import { describe, expect, it } from 'vitest';
import { blockTime, clockTime, dayList, dueList, HUES, hourStrip, notchSnapshot, type SnapshotEvent, type SnapshotInput } from './snapshot';
import type { DayItem, DueItem } from './bridge';

// Local Sydney wall-clock instants.
const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const iso = (y: number, mo: number, d: number, h = 0, mi = 0) => at(y, mo, d, h, mi).toISOString();
const ms = (y: number, mo: number, d: number, h = 0, mi = 0) => at(y, mo, d, h, mi).getTime();

const NOW = at(2026, 3, 10, 9, 0); // a Tuesday in daylight saving (UTC+11)

function input(over: Partial<SnapshotInput> = {}): SnapshotInput {
  return { now: NOW, units: ['MATH2020', 'COMP1010'], events: [], blocks: [], assessments: [], unit: null, ask: false, ...over };
}

const event = (title: string, start: string, end: string, extra: Partial<SnapshotEvent> = {}) => ({
  title,
  start,
  end,
  unit: 'COMP1010',
  where: 'Room 4',
  ...extra,
});

describe('the notch snapshot', () => {
  it('sends the classes that start today or tomorrow, sorted, with their hue', () => {
    const content = notchSnapshot(
      input({
        events: [
          event('Tomorrow late', iso(2026, 3, 11, 23, 59), iso(2026, 3, 12, 0, 30)),
          event('Started yesterday', iso(2026, 3, 9, 23, 0), iso(2026, 3, 10, 1, 0)),
          event('Lecture', iso(2026, 3, 10, 10, 0), iso(2026, 3, 10, 12, 0), { unit: 'MATH2020', where: null }),
          event('Day after', iso(2026, 3, 12, 0, 0), iso(2026, 3, 12, 1, 0)),
          event('All day', iso(2026, 3, 10), iso(2026, 3, 11), { allDay: true }),
          event('Unreadable', 'soon', iso(2026, 3, 10, 11)),
          event('Backwards', iso(2026, 3, 10, 14), iso(2026, 3, 10, 13), { unit: 'ARTS1000' }),
          event('Earlier today', iso(2026, 3, 10, 7), iso(2026, 3, 10, 8), { unit: null }),
        ],
      }),
    );
    expect(content.classes).toEqual([
      { title: 'Earlier today', unit: null, place: 'Room 4', start: ms(2026, 3, 10, 7), end: ms(2026, 3, 10, 8), hue: null },
      // Codes sorted: COMP1010 takes the first tone, MATH2020 the fifth.
      { title: 'Lecture', unit: 'MATH2020', place: null, start: ms(2026, 3, 10, 10), end: ms(2026, 3, 10, 12), hue: HUES.blue },
      { title: 'Backwards', unit: 'ARTS1000', place: 'Room 4', start: ms(2026, 3, 10, 14), end: ms(2026, 3, 10, 14), hue: null },
      { title: 'Tomorrow late', unit: 'COMP1010', place: 'Room 4', start: ms(2026, 3, 11, 23, 59), end: ms(2026, 3, 12, 0, 30), hue: HUES.olive },
    ]);
  });

  it('keeps study blocks whose day and times read, in the same two days', () => {
    const block = (id: string, date: string, start: string, end: string, unit: string | null = 'COMP1010') => ({ id, title: id, unit, date, start, end });
    const content = notchSnapshot(
      input({
        blocks: [
          block('late', '2026-03-11', '21:00', '22:30'),
          block('short month', '2026-3-10', '10:00', '11:00'),
          block('dotted', '2026-03-10', '9.30', '10:30'),
          block('early', '2026-03-10', '9:30', '10:15', null),
          block('backwards', '2026-03-10', '16:00', '15:00'),
          block('no such day', '2026-02-30', '10:00', '11:00'),
          block('past minute', '2026-03-10', '10:75', '11:00'),
          block('yesterday', '2026-03-09', '10:00', '11:00'),
          block('day after', '2026-03-12', '00:00', '01:00'),
        ],
      }),
    );
    expect(content.blocks.map((b) => [b.title, b.start, b.end, b.place, b.hue])).toEqual([
      ['early', ms(2026, 3, 10, 9, 30), ms(2026, 3, 10, 10, 15), null, null],
      ['backwards', ms(2026, 3, 10, 16), ms(2026, 3, 10, 16), null, HUES.olive],
      ['late', ms(2026, 3, 11, 21), ms(2026, 3, 11, 22, 30), null, HUES.olive],
    ]);
  });

  it('sends only the sixteen earliest classes and blocks the notch keeps, however full the day', () => {
    // Given latest first, so the cut must follow the sort.
    const classes = Array.from({ length: 3000 }, (_, i) =>
      event(`C${i}`, new Date(ms(2026, 3, 11, 20) - i * 10_000).toISOString(), iso(2026, 3, 11, 21)),
    );
    const blocks = Array.from({ length: 40 }, (_, i) => ({ id: `B${i}`, title: `B${i}`, unit: null, date: '2026-03-10', start: `${20 - (i % 10)}:${String(i).padStart(2, '0')}`, end: '23:00' }));
    const content = notchSnapshot(input({ events: classes, blocks }));
    expect(content.classes.map((c) => c.title)).toEqual(Array.from({ length: 16 }, (_, i) => `C${2999 - i}`));
    expect(content.blocks).toHaveLength(16);
    expect(content.blocks.every((b, i) => i === 0 || content.blocks[i - 1].start <= b.start)).toBe(true);
    expect(content.blocks[0].title).toBe('B9'); // 11:09, the earliest
  });

  it('sends the ten soonest open deadlines from a day ago on', () => {
    const due = (id: string, when: Date | null, status = 'todo', unit = 'COMP1010') => ({ id, unit, name: id, due: when ? when.toISOString() : null, status });
    const hoursAgo = (h: number) => new Date(NOW.getTime() - h * 3_600_000);
    const coming = Array.from({ length: 11 }, (_, i) => due(`in ${i + 1} days`, at(2026, 3, 11 + i, 17)));
    const content = notchSnapshot(
      input({
        assessments: [
          ...coming.reverse(),
          due('25 hours ago', hoursAgo(25)),
          due('23 hours ago', hoursAgo(23), 'doing', ''),
          due('handed in', at(2026, 3, 10, 23), 'submitted'),
          due('marked', at(2026, 3, 10, 23), 'marked'),
          due('no date', null),
          { id: 'garbled', unit: 'COMP1010', name: 'garbled', due: 'next week', status: 'todo' },
        ],
      }),
    );
    expect(content.due).toHaveLength(10);
    expect(content.due[0]).toEqual({ title: '23 hours ago', unit: null, at: hoursAgo(23).getTime() });
    expect(content.due.slice(1).map((d) => d.title)).toEqual(Array.from({ length: 9 }, (_, i) => `in ${i + 1} days`));
  });

  it('carries the unit, the ask flag and the offset east of UTC at that moment, in the notch key order', () => {
    const summer = notchSnapshot(input({ unit: 'COMP1010', ask: true }));
    expect(summer).toMatchObject({ unit: 'COMP1010', ask: true, tzOffsetMin: 660 });
    expect(notchSnapshot(input({ now: at(2026, 6, 10, 9) })).tzOffsetMin).toBe(600);
    expect(Object.keys(summer)).toEqual(['classes', 'blocks', 'due', 'unit', 'tzOffsetMin', 'ask']);
    const slot = notchSnapshot(input({ events: [event('A', iso(2026, 3, 10, 10), iso(2026, 3, 10, 11))] })).classes[0];
    expect(Object.keys(slot)).toEqual(['title', 'unit', 'place', 'start', 'end', 'hue']);
    // The change text: the same inputs give the same text.
    expect(JSON.stringify(notchSnapshot(input()))).toBe(JSON.stringify(notchSnapshot(input())));
  });

  it('covers the whole of tomorrow when the clocks go back that night', () => {
    // Daylight saving ends in Sydney early on Sunday 5 April 2026: that day has 25 hours.
    const content = notchSnapshot(
      input({
        now: at(2026, 4, 4, 9),
        events: [event('Sunday night', iso(2026, 4, 5, 23, 30), iso(2026, 4, 6, 0, 30)), event('Monday', iso(2026, 4, 6, 0, 10), iso(2026, 4, 6, 1))],
      }),
    );
    expect(content.classes.map((c) => c.title)).toEqual(['Sunday night']);
  });
});

describe('block times', () => {
  it.each([
    ['2026-03-10', '9:05', ms(2026, 3, 10, 9, 5)],
    ['2026-03-10', '23:59', ms(2026, 3, 10, 23, 59)],
    ['2026-03-10', '24:00', ms(2026, 3, 11, 0, 0)],
    ['2026-03-10', '24:01', null],
    ['2026-03-10', '9:60', null],
    ['2026-03-10', '009:00', null],
    ['2026-03-10', ' 9:00', null],
    ['2026-13-01', '9:00', null],
    ['2026-02-29', '9:00', null],
    ['10/03/2026', '9:00', null],
  ])('%s at %s', (date, time, want) => {
    expect(blockTime(date, time)).toBe(want);
  });
});

const item = (kind: DayItem['kind'], start: Date, end: Date, unit: string | null = 'COMP1010', title: string = kind): DayItem => ({
  kind,
  title,
  unit,
  where: null,
  start: start.toISOString(),
  end: end.toISOString(),
});

describe('the hour strip', () => {
  const cells = (items: DayItem[], now = NOW) => hourStrip(items, now);
  const marks = (items: DayItem[], now = NOW) =>
    Object.fromEntries(
      cells(items, now)
        .filter((c) => c.kind !== 'empty')
        .map((c) => [c.hour, `${c.kind}:${c.unit}`]),
    );

  it('has thirteen cells from 8 to 20 and marks the current hour', () => {
    const strip = cells([]);
    expect(strip.map((c) => c.hour)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);
    expect(strip.filter((c) => c.now).map((c) => c.hour)).toEqual([9]);
    expect(cells([], at(2026, 3, 10, 7, 59)).some((c) => c.now)).toBe(false);
    expect(cells([], at(2026, 3, 10, 20, 59)).filter((c) => c.now).map((c) => c.hour)).toEqual([20]);
    expect(cells([], at(2026, 3, 10, 21)).some((c) => c.now)).toBe(false);
  });

  it('fills the hours items overlap, classes before blocks', () => {
    expect(marks([item('class', at(2026, 3, 10, 8, 30), at(2026, 3, 10, 9, 30))])).toEqual({ 8: 'class:COMP1010', 9: 'class:COMP1010' });
    expect(marks([item('block', at(2026, 3, 10, 20), at(2026, 3, 10, 21))])).toEqual({ 20: 'block:COMP1010' });
    expect(marks([item('class', at(2026, 3, 10, 6), at(2026, 3, 10, 8)), item('class', at(2026, 3, 10, 21), at(2026, 3, 10, 22))])).toEqual({});
    expect(
      marks([item('block', at(2026, 3, 10, 13), at(2026, 3, 10, 15), 'MATH2020'), item('class', at(2026, 3, 10, 14), at(2026, 3, 10, 14, 30), null)]),
    ).toEqual({ 13: 'block:MATH2020', 14: 'class:null' });
  });
});

describe('the day list and the due list', () => {
  it('lists what is still ahead today, by start, four at most', () => {
    const items = [
      item('class', at(2026, 3, 10, 15), at(2026, 3, 10, 16), null, 'three'),
      item('class', at(2026, 3, 10, 7), at(2026, 3, 10, 8), null, 'over'),
      item('block', at(2026, 3, 10, 8, 30), at(2026, 3, 10, 9, 30), null, 'running'),
      item('class', at(2026, 3, 10, 11), at(2026, 3, 10, 12), null, 'two'),
      item('class', at(2026, 3, 11, 9), at(2026, 3, 11, 10), null, 'tomorrow'),
      item('block', at(2026, 3, 10, 18), at(2026, 3, 10, 19), null, 'four'),
      item('block', at(2026, 3, 10, 22), at(2026, 3, 10, 23), null, 'five'),
    ];
    expect(dayList(items, NOW).map((i) => i.title)).toEqual(['running', 'two', 'three', 'four']);
    expect(dayList(items, NOW, 10).map((i) => i.title)).toEqual(['running', 'two', 'three', 'four', 'five']);
  });

  it('lists deadlines from a day ago on, soonest first', () => {
    const due = (title: string, when: Date): DueItem => ({ title, unit: 'COMP1010', at: when.toISOString(), to: '/deadlines' });
    const hoursAgo = (h: number) => new Date(NOW.getTime() - h * 3_600_000);
    const items = [due('later', at(2026, 3, 20)), due('25h ago', hoursAgo(25)), due('23h ago', hoursAgo(23)), due('soon', at(2026, 3, 11)), due('next', at(2026, 3, 12)), due('last', at(2026, 4, 1))];
    expect(dueList(items, NOW).map((i) => i.title)).toEqual(['23h ago', 'soon', 'next', 'later']);
  });
});

describe('clock times', () => {
  it.each([
    [at(2026, 3, 10, 9, 5), '9:05'],
    [at(2026, 3, 10, 14, 30), '14:30'],
    [at(2026, 3, 10, 0, 0), '0:00'],
  ])('%s reads %s', (time, text) => {
    expect(clockTime(time)).toBe(text);
    expect(clockTime(time.toISOString())).toBe(text);
  });
});
