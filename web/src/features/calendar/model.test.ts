import { describe, expect, it } from 'vitest';
import { MOST_SIDE_BY_SIDE, placement, sideBySide } from './model';

const minutesOf = (text: string) => {
  const [h, m] = text.split(':').map(Number);
  return h * 60 + m;
};
/** "11:00-12:00" as the week grid draws it. */
const drawn = (slot: string) => {
  const [start, end] = slot.split('-');
  return placement(minutesOf(start), minutesOf(end));
};
/** Each slot's column and the columns of its group, as "column/columns". */
const laidOut = (slots: string[]) => sideBySide(slots.map(drawn)).map(({ column, columns }) => `${column}/${columns}`);

describe('clashing boxes of a day side by side', () => {
  it.each([
    ['a lone class keeps the whole width', ['11:00-12:00'], ['0/1']],
    ['two classes in the same slot share the day', ['11:00-12:00', '11:00-12:00'], ['0/2', '1/2']],
    ['a 3-hour lab and a 1-hour tutorial within it', ['11:00-14:00', '12:00-13:00'], ['0/2', '1/2']],
    ['the longer of two beginning together takes the left, whatever the order given', ['11:00-12:00', '11:00-14:00'], ['1/2', '0/2']],
    ['a chain A-B-C where A and C do not meet uses A\'s column again for C', ['09:00-11:00', '10:00-12:00', '11:00-13:00'], ['0/2', '1/2', '0/2']],
    ['a column freed inside a group is taken again', ['09:00-12:00', '09:00-10:00', '10:00-11:00', '11:00-12:00'], ['0/2', '1/2', '1/2', '1/2']],
    ['classes touching end to start do not clash', ['09:00-10:00', '10:00-11:00', '11:00-12:00'], ['0/1', '0/1', '0/1']],
    ['a clash in the morning leaves the afternoon\'s class the whole width', ['09:00-11:00', '10:00-11:00', '14:00-15:00'], ['0/2', '1/2', '0/1']],
    ['three at once take three columns', ['13:00-14:00', '13:30-14:30', '13:45-15:00'], ['0/3', '1/3', '2/3']],
    // Drawn at least 20 pixels tall, a ten-minute class covers the start of the next.
    ['a short class drawn taller than its time clashes with the one after it', ['09:00-09:10', '09:10-10:00'], ['0/2', '1/2']],
    // Before the grid's first hour every class is drawn at its top.
    ['classes before the first hour, all drawn at the top, clash', ['06:00-07:00', '07:00-07:30'], ['0/2', '1/2']],
    ['nothing to lay out', [], []],
    [
      `${MOST_SIDE_BY_SIDE} at once still share the day`,
      Array.from({ length: MOST_SIDE_BY_SIDE }, () => '09:00-10:00'),
      Array.from({ length: MOST_SIDE_BY_SIDE }, (_, i) => `${i}/${MOST_SIDE_BY_SIDE}`),
    ],
    [
      'a group too crowded to split keeps the whole width, and a clash later that day is still split',
      [...Array.from({ length: MOST_SIDE_BY_SIDE + 1 }, () => '09:00-10:00'), '14:00-15:00', '14:00-15:00'],
      [...Array.from({ length: MOST_SIDE_BY_SIDE + 1 }, () => '0/1'), '0/2', '1/2'],
    ],
  ])('%s', (_, slots, expected) => {
    expect(laidOut(slots)).toEqual(expected);
  });

  it.each([
    ['a busy day of a few clashes at a time', 24, 47],
    ['a crowded day of thousands of classes, too many to split', 3000, 7],
  ])('lays out %s with each box in a column no other box of its time holds', (_, count, step) => {
    // Every start of ten hours, as a timetable gives.
    const slots = Array.from({ length: count }, (_, i) => {
      const start = 8 * 60 + ((i * step) % 600);
      return { start, end: start + 50 };
    });
    const spans = slots.map((s) => placement(s.start, s.end));
    const across = sideBySide(spans);
    // As many columns as boxes drawn over one another at most, or the whole width past the most.
    const edges = spans.flatMap((s) => [[s.top, 1], [s.top + s.height, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    let depth = 0;
    let deepest = 0;
    for (const [, change] of edges) deepest = Math.max(deepest, (depth += change));
    if (deepest > MOST_SIDE_BY_SIDE) {
      expect(across.every((a) => a.column === 0 && a.columns === 1)).toBe(true);
      return;
    }
    const byColumn = new Map<number, number[]>();
    across.forEach(({ column }, i) => byColumn.set(column, [...(byColumn.get(column) ?? []), i]));
    for (const members of byColumn.values()) {
      members.sort((a, b) => spans[a].top - spans[b].top);
      for (let k = 1; k < members.length; k += 1) {
        const before = spans[members[k - 1]];
        expect(before.top + before.height).toBeLessThanOrEqual(spans[members[k]].top);
      }
    }
    expect(Math.max(...across.map((a) => a.columns))).toBe(deepest);
    expect(byColumn.size).toBe(deepest);
  });
});
