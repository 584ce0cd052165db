import { describe, expect, it } from 'vitest';
import { classesAWeek } from '@/parts/connections/timetableSummary';
import { ClassList, classesIn } from './classes';
import { keptOccurrences, readCalendar, type CalendarEvent } from './ics';

const H = 3_600_000;
const D = 24 * H;
const T0 = Date.UTC(2026, 2, 2, 0, 0, 0);
const at = (ms: number) => new Date(T0 + ms).toISOString();

/** A week of classes with what makes a range lookup go wrong: ties, no length, overnight, all-day, a long one. */
function week(): CalendarEvent[] {
  const out: CalendarEvent[] = [];
  for (let day = 0; day < 7; day += 1) {
    for (let hour = 8; hour < 18; hour += 2) {
      out.push({ uid: `lec-${day}-${hour}#${day}`, start: at(day * D + hour * H), end: at(day * D + hour * H + 50 * 60_000), title: 'Lecture', unit: 'ABCD1234', where: 'Hall' });
      out.push({ uid: `tut-${day}-${hour}#r${day}`, start: at(day * D + hour * H), end: at(day * D + (hour + 1) * H), title: 'Tutorial', unit: 'ABCD1234', where: null });
    }
  }
  out.push({ uid: 'mark', start: at(3 * D + 12 * H), end: at(3 * D + 12 * H), title: 'Census date', unit: null, where: null });
  out.push({ uid: 'night#0', start: at(2 * D + 22 * H), end: at(3 * D + 2 * H), title: 'Observatory', unit: 'PHYS1001', where: 'Roof' });
  out.push({ uid: 'day#0', start: at(4 * D), end: at(5 * D), title: 'Field trip', unit: 'GEOS1001', where: null, allDay: true });
  out.push({ uid: 'block#0', start: at(-2 * D), end: at(9 * D), title: 'Exam period', unit: null, where: null });
  // Given out of order, as an older version's file may hold them.
  return out.reverse();
}

/** The walk every page did before: each class, tested against the range. */
const walk = (events: readonly CalendarEvent[], from: number, to: number) =>
  events
    .filter((e) => {
      const s = Date.parse(e.start);
      const end = Date.parse(e.end);
      return s < to && (end > from || s >= from);
    })
    .sort((a, b) => Date.parse(a.start) - Date.parse(b.start));

const uids = (events: readonly CalendarEvent[]) => events.map((e) => e.uid).sort();

describe('the classes a page asks for', () => {
  const events = week();
  const list = ClassList.of(events);

  it.each([
    ['a whole week', 0, 7 * D],
    ['one day', 2 * D, 3 * D],
    ['the day an overnight class ends', 3 * D, 4 * D],
    ['the all-day event\'s day', 4 * D, 5 * D],
    ['an hour starting as classes start', 10 * H, 11 * H],
    ['a minute inside one class', 10 * H + 20 * 60_000, 10 * H + 21 * 60_000],
    ['the moment a class ends', 10 * H + 50 * 60_000, 10 * H + 51 * 60_000],
    ['the moment of a class without length', 3 * D + 12 * H, 3 * D + 12 * H + 1],
    ['before everything', -30 * D, -29 * D],
    ['inside only the long block', -D, -D + H],
    ['after everything', 20 * D, 21 * D],
    ['a month around it all', -10 * D, 20 * D],
  ])('%s: the range lookup finds what the full walk finds', (_name, from, to) => {
    const found = list.between(T0 + from, T0 + to);
    expect(uids(found)).toEqual(uids(walk(events, T0 + from, T0 + to)));
    // By start, each class the same event it was given as.
    expect(found.map((e) => Date.parse(e.start))).toEqual([...found.map((e) => Date.parse(e.start))].sort((a, b) => a - b));
    const given = new Map(events.map((e) => [e.uid, e]));
    for (const e of found) expect(e).toEqual(given.get(e.uid));
    // A month cell's count: the timed classes starting in the range, none made.
    const starting = events.filter((e) => !e.allDay && Date.parse(e.start) >= T0 + from && Date.parse(e.start) < T0 + to);
    expect(list.timedStarting(T0 + from, T0 + to)).toBe(starting.length);
  });

  it('agrees with the full walk over every hour of a fortnight, on a parsed repeating calendar too', () => {
    const text = `BEGIN:VCALENDAR\n${Array.from({ length: 30 }, (_, i) => `BEGIN:VEVENT\nUID:s${i}\nDTSTART:202603${String(2 + (i % 5)).padStart(2, '0')}T${String(8 + (i % 9)).padStart(2, '0')}0000Z\nDURATION:PT${1 + (i % 3)}H\nRRULE:FREQ=WEEKLY;COUNT=3\nSUMMARY:ABCD1234 Class ${i}\nEND:VEVENT\n`).join('')}END:VCALENDAR\n`;
    const parsed = readCalendar(text).events;
    for (const [all, kept] of [[events, list], [parsed, ClassList.of(parsed)]] as const) {
      for (let h = -24; h < 14 * 24; h += 1) {
        const from = T0 + h * H;
        expect(uids(kept.between(from, from + 3 * H))).toEqual(uids(walk(all, from, from + 3 * H)));
      }
    }
  });

  it('gives classes from a moment on lazily, counts a busy week from times alone, and finds titled ones', () => {
    const from = T0 + 3 * D;
    const next = list.from(from).next().value;
    expect(next?.start).toBe(walk(events, from, Infinity).find((e) => Date.parse(e.start) >= from)?.start);
    expect(list.busiestWeek(T0 - 3 * D)).toBe(classesAWeek(events, new Date(T0 - 3 * D)));
    expect(list.busiestWeek(T0 + 2 * D)).toBe(classesAWeek(events, new Date(T0 + 2 * D)));
    expect(uids(list.withTitle(/exam/i))).toEqual(['block#0']);
    // Each unit's first timed class in a range, as the walk would find it.
    const firsts = list.firstOfUnits(['ABCD1234', 'PHYS1001', 'GEOS1001', 'NONE0000'], T0 + 2 * D + 13 * H, T0 + 4 * D + 12 * H);
    expect([...firsts.keys()].sort()).toEqual(['ABCD1234', 'PHYS1001']);
    for (const [unit, e] of firsts) {
      const walked = walk(events, T0 + 2 * D + 13 * H, T0 + 4 * D + 12 * H).filter((x) => !x.allDay && x.unit === unit && Date.parse(x.start) >= T0 + 2 * D + 13 * H);
      expect(e.start).toBe(walked[0].start);
    }
    expect(list.timedCount()).toBe(events.length - 1);
    expect(list.units()).toEqual(new Set(['ABCD1234', 'PHYS1001', 'GEOS1001']));
    expect(list.all()).toHaveLength(events.length);
  });

  it('hands a plain list back whole, for callers that test each class themselves', () => {
    const few = events.slice(0, 3);
    expect(classesIn(few, 0, 1)).toBe(few);
    expect(uids(classesIn(list, T0, T0 + D) as CalendarEvent[])).toEqual(uids(walk(events, T0, T0 + D)));
  });
});

describe('the units the kept classes name', () => {
  const vevent = (uid: string, summary: string, start: string, ...extra: string[]) =>
    ['BEGIN:VEVENT', `UID:${uid}`, `DTSTART:${start}`, 'DURATION:PT1H', `SUMMARY:${summary}`, ...extra, 'END:VEVENT'];
  const calendarOf = (...events: string[][]) => ['BEGIN:VCALENDAR', ...events.flat(), 'END:VCALENDAR'].join('\r\n');

  it.each([
    [
      'a series whose every class is excluded',
      calendarOf(
        vevent('a', 'ABCD1234 Lecture', '20260302T010000Z', 'RRULE:FREQ=WEEKLY;COUNT=2', 'EXDATE:20260302T010000Z,20260309T010000Z'),
        vevent('b', 'BIOL2001 Laboratory', '20260303T010000Z'),
      ),
      undefined,
      ['BIOL2001'],
    ],
    [
      'a series whose classes all lie past the bound',
      calendarOf(
        vevent('a', 'ABCD1234 Lecture', '20260302T010000Z', 'RRULE:FREQ=DAILY;COUNT=3'),
        vevent('late', 'LATE9999 Seminar', '20270302T010000Z', 'RRULE:FREQ=DAILY;COUNT=3'),
      ),
      3,
      ['ABCD1234'],
    ],
    [
      'a class whose one week was moved, under another code',
      calendarOf(
        vevent('m', 'ABCD1234 Lecture', '20260302T010000Z', 'RRULE:FREQ=WEEKLY;COUNT=1'),
        vevent('m', 'CHEM1001 Lecture', '20260302T040000Z', 'RECURRENCE-ID:20260302T010000Z'),
      ),
      undefined,
      ['CHEM1001'],
    ],
    ['a calendar of classes without a code', calendarOf(vevent('x', 'Assembly', '20260302T010000Z')), undefined, []],
  ])('%s: only the codes of classes kept', (_name, text, keep, units) => {
    const kept = readCalendar(text, keep).events;
    expect(new Set(kept.map((e) => e.unit).filter(Boolean))).toEqual(new Set(units));
    expect(new ClassList(keptOccurrences(text, keep).columns()).units()).toEqual(new Set(units));
  });
});
