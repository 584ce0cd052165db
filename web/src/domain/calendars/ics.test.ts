import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { CalendarError } from './errors';
import { cleanTitle, keptOccurrences, LocalDays, occurrences, parseCalendar, readCalendar, readDate, readDuration, readProperty, MAX_OCCURRENCES, type CalendarEvent } from './ics';
import { repeat, repeatUntil } from './testing';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const fixture = (name: string) => readFileSync(join(FIXTURES, name), 'utf8');

const ZONE = process.env.TZ;
afterAll(() => {
  process.env.TZ = ZONE;
});

/** A local wall-clock time as the UTC ISO text the parser gives. */
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).toISOString();
const clock = (iso: string) => {
  const d = new Date(iso);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};
const byUid = (events: CalendarEvent[], prefix: string) => events.filter((e) => e.uid.startsWith(`${prefix}#`));

describe.each(['UTC', 'Australia/Sydney'])('reading calendars in %s', (zone) => {
  const parse = (name: string) => {
    process.env.TZ = zone;
    return parseCalendar(fixture(name));
  };

  it('unfolds lines, unescapes text, reads quoted parameters and takes the unit code out of the title', () => {
    const [lecture, tutorial, open] = parse('folding.ics');
    expect(lecture).toEqual({
      uid: 'folded-1#0',
      start: local(2026, 3, 2, 9),
      end: local(2026, 3, 2, 10, 50),
      title: 'Lecture',
      unit: 'ABCD1234',
      where: 'Building 12, Room 3',
    });
    // The unit comes from the description when the summary names none; the title is then left as written.
    expect(tutorial).toMatchObject({ title: 'Tutorial - group B', unit: 'BIOL2001', end: local(2026, 3, 3, 15, 30) });
    expect(open).toMatchObject({ title: 'Open day', unit: null, where: null, end: local(2026, 3, 4, 11) });
  });

  it('gives date-only events the whole day', () => {
    const [census, camp] = parse('all-day.ics');
    expect(census).toMatchObject({ allDay: true, start: local(2026, 3, 31), end: local(2026, 4, 1), title: 'Census date' });
    // Across Sydney's April change the two days still end at local midnight.
    expect(camp).toMatchObject({ allDay: true, start: local(2026, 4, 4), end: local(2026, 4, 6), unit: 'BIOL2001', title: 'field camp' });
  });

  it('expands weekly and daily rules, drops excluded and cancelled ones and lets a moved instance stand in', () => {
    const events = parse('recurrence.ics');
    // Wednesday start with MO,WE: the Monday before the start is skipped; 11 Mar is excluded; 16 Mar moved to 13:00.
    expect(byUid(events, 'lec').map((e) => [e.uid, clock(e.start), e.title, e.where])).toEqual([
      ['lec#0', '2026-3-4 09:00', 'Lecture', null],
      ['lec#1', '2026-3-9 09:00', 'Lecture', null],
      ['lec#r0', '2026-3-16 13:00', 'Lecture (moved)', 'Great Hall'],
      ['lec#4', '2026-3-18 09:00', 'Lecture', null],
      ['lec#5', '2026-3-23 09:00', 'Lecture', null],
    ]);
    // Every second Thursday up to and including the day UNTIL names.
    expect(byUid(events, 'tut').map((e) => clock(e.start))).toEqual(['2026-3-5 11:00', '2026-3-19 11:00', '2026-4-2 11:00']);
    expect(byUid(events, 'lab').map((e) => clock(e.start))).toEqual(['2026-3-2 08:00', '2026-3-5 08:00', '2026-3-8 08:00']);
    expect(byUid(events, 'meet').map((e) => e.uid)).toEqual(['meet#0']);
    expect(byUid(events, 'gone')).toEqual([]);
    // Sorted by start across all series.
    const starts = events.map((e) => e.start);
    expect(starts).toEqual([...starts].sort());
  });

  it('reads times with a TZID as this machine\'s clock and keeps the time of day across a daylight-saving change', () => {
    const events = parse('zones.ics');
    expect(byUid(events, 'local')[0]).toMatchObject({ start: local(2026, 3, 2, 9), end: local(2026, 3, 2, 10), title: 'Workshop' });
    expect(byUid(events, 'utc')[0].start).toBe('2026-03-02T22:00:00.000Z');
    const dst = byUid(events, 'dst');
    expect(dst.map((e) => clock(e.start))).toEqual(['2026-3-30 09:00', '2026-4-6 09:00', '2026-4-13 09:00']);
    expect(dst.map((e) => new Date(e.end).getTime() - new Date(e.start).getTime())).toEqual([7_200_000, 7_200_000, 7_200_000]);
    if (zone === 'Australia/Sydney') {
      expect(dst.map((e) => e.start)).toEqual(['2026-03-29T22:00:00.000Z', '2026-04-05T23:00:00.000Z', '2026-04-12T23:00:00.000Z']);
    }
  });

  it('skips what it cannot read and bounds every rule', () => {
    const events = parse('malformed.ics');
    const alarm = byUid(events, 'alarm');
    expect(alarm).toEqual([{ uid: 'alarm#0', start: local(2026, 3, 2, 9), end: local(2026, 3, 2, 9, 30), title: 'Keeps its own summary', unit: null, where: null }]);
    // Unreadable days fall back to the start's week day; the rule still ends.
    const weekly = byUid(events, 'days');
    expect(weekly).toHaveLength(MAX_OCCURRENCES);
    expect(weekly.every((e) => new Date(e.start).getDay() === 1 && clock(e.start).endsWith('10:00'))).toBe(true);
    expect(byUid(events, 'huge')).toHaveLength(MAX_OCCURRENCES);
    for (const gone of ['no-start', 'bad-start', 'feb30', 'cut']) expect(byUid(events, gone)).toEqual([]);
  });
});

describe('rules on their own', () => {
  // A Monday, 09:00 in Sydney.
  const start = () => new Date(2026, 2, 2, 9).getTime();

  it.each([
    ['FREQ=WEEKLY', 53],
    ['FREQ=WEEKLY;COUNT=4', 4],
    ['FREQ=WEEKLY;BYDAY=', 53],
    ['FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU', 365],
    ['FREQ=DAILY', 365],
    ['FREQ=DAILY;INTERVAL=0;COUNT=2', 2],
    ['FREQ=WEEKLY;INTERVAL=999999999', 1],
    ['FREQ=DAILY;COUNT=0', 365],
    ['FREQ=YEARLY;COUNT=9', 1],
    ['FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20260304T090000', 2],
    ['FREQ=WEEKLY;BYDAY=1MO,-1FR;COUNT=3', 3],
  ])('%s makes %i occurrences', (rule, n) => {
    process.env.TZ = 'Australia/Sydney';
    expect(repeat(start(), rule)).toHaveLength(n);
  });

  it('makes one year of occurrences by default, at most 500', () => {
    process.env.TZ = 'Australia/Sydney';
    const weekly = repeat(start(), 'FREQ=WEEKLY');
    expect(clock(new Date(weekly[weekly.length - 1]).toISOString())).toBe('2027-3-1 09:00');
    expect(repeat(start(), 'FREQ=DAILY;UNTIL=20301231')).toHaveLength(MAX_OCCURRENCES);
  });
});

describe('values', () => {
  it.each([
    ['20260302', true],
    ['20260302T0930', false],
    ['20260302T093015Z', false],
    [' 20260302T093000 ', false],
  ])('%s is a date (all-day %s)', (value, allDay) => {
    expect(readDate(value)?.allDay).toBe(allDay);
  });

  it.each(['2026032', '20261301', '20260230', '20260302T2460', '20260302T0930Z1', 'tomorrow', ''])('%s is no date', (value) => {
    expect(readDate(value)).toBeNull();
  });

  it.each([
    ['PT1H30M', 5_400_000],
    ['P1D', 86_400_000],
    ['P1W', 604_800_000],
    ['PT45S', 45_000],
    ['P', null],
    ['PT', null],
    ['-PT1H', null],
    ['1H', null],
  ])('duration %s is %s ms', (value, ms) => {
    expect(readDuration(value)).toBe(ms);
  });

  it('reads a property line with quoted parameter values holding colons and semicolons', () => {
    expect(readProperty('LOCATION;ALTREP="https://x/a;b":Room 1')).toEqual({
      name: 'LOCATION',
      params: new Map([['ALTREP', 'https://x/a;b']]),
      value: 'Room 1',
    });
    expect(readProperty('dtstart;tzid=Australia/Sydney:20260302T090000')).toMatchObject({ name: 'DTSTART', value: '20260302T090000' });
    expect(readProperty('X-NOTE;A="unclosed:value')).toBeNull();
    expect(readProperty('no colon at all')).toBeNull();
  });

  it.each([
    ['ABCD1234-S1C-ND-CC Lecture/01', 'Lecture'],
    ['ABCD1234 | Lab 3', 'Lab 3'],
    ['Lecture: ABCD1234', 'Lecture:'],
    ['ABCD1234', 'ABCD1234'],
    ['ABCD1234_S1 Seminar', 'ABCD1234_S1 Seminar'],
  ])('the title of "%s" is "%s"', (summary, title) => {
    expect(cleanTitle(summary)).toBe(title);
  });
});

describe('refusals and hostile input', () => {
  it('refuses a text that is not a calendar', () => {
    expect(() => parseCalendar('<html>Sign in</html>')).toThrow(CalendarError);
    expect(() => parseCalendar('<html>Sign in</html>')).toThrow("That isn't a calendar (.ics) file");
  });

  it('unfolds a long run of continuation lines and caps the events a calendar gives', () => {
    process.env.TZ = 'UTC';
    const folded = `BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nDTSTART:20260302T090000\nSUMMARY:${'a\n '.repeat(200_000)}end\nEND:VEVENT\nEND:VCALENDAR\n`;
    const [event] = parseCalendar(folded);
    expect(event.title).toHaveLength(200_003);
    // Every event repeating its most: each gives 500, and all of them are kept.
    const rules = `BEGIN:VCALENDAR\n${'BEGIN:VEVENT\nDTSTART:20260302T090000\nRRULE:FREQ=DAILY;COUNT=600;UNTIL=20300101\nEND:VEVENT\n'.repeat(400)}END:VCALENDAR\n`;
    expect(readCalendar(rules)).toMatchObject({ dropped: 0 });
    expect(parseCalendar(rules)).toHaveLength(200_000);
  });

  it('keeps every class of a large real feed, whatever its order in the file', () => {
    process.env.TZ = 'UTC';
    // 18,000 weekly classes of a semester (13 weeks each), later units first in the file.
    const classes = Array.from({ length: 18_000 }, (_, i) => {
      const day = String(1 + (17_999 - i) % 28).padStart(2, '0');
      return `BEGIN:VEVENT\nUID:c${i}\nDTSTART:202603${day}T090000\nRRULE:FREQ=WEEKLY;COUNT=13\nSUMMARY:ABCD${String(1000 + (i % 9000)).padStart(4, '0')} Lecture\nEND:VEVENT\n`;
    });
    const parsed = readCalendar(`BEGIN:VCALENDAR\n${classes.join('')}END:VCALENDAR\n`);
    expect(parsed.dropped).toBe(0);
    expect(parsed.events).toHaveLength(18_000 * 13);
    expect(new Set(parsed.events.map((e) => e.uid)).size).toBe(18_000 * 13);
    expect(parsed.events.every((e, i) => i === 0 || parsed.events[i - 1].start <= e.start)).toBe(true);
  });

  it('past its bound keeps the earliest occurrences, chosen after sorting, and counts the rest', () => {
    process.env.TZ = 'UTC';
    // Later events first in the file: a cut in file order would keep the latest.
    const days = [28, 3, 27, 1, 15, 9, 2, 21, 14, 8];
    const text = `BEGIN:VCALENDAR\n${days
      .map((d) => `BEGIN:VEVENT\nUID:d${d}\nDTSTART:202603${String(d).padStart(2, '0')}T090000\nRRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT\n`)
      .join('')}END:VCALENDAR\n`;
    const whole = readCalendar(text);
    expect(whole.dropped).toBe(0);
    expect(whole.events).toHaveLength(30);
    // Small bounds, so the buffer is cut many times over while the calendar is read.
    for (const keep of [1, 2, 5, 7, 29]) {
      const cut = readCalendar(text, keep);
      expect(cut.events).toEqual(whole.events.slice(0, keep));
      expect(cut.dropped).toBe(30 - keep);
    }
    // Ties at one start keep file order.
    const same = `BEGIN:VCALENDAR\n${['b', 'a', 'c'].map((u) => `BEGIN:VEVENT\nUID:${u}\nDTSTART:20260302T090000\nEND:VEVENT\n`).join('')}END:VCALENDAR\n`;
    expect(readCalendar(same, 2).events.map((e) => e.uid)).toEqual(['b#0', 'a#0']);
  });
});

describe('repetition past a stop point', () => {
  // Sydney crosses daylight saving in April and October, inside every year-long rule here.
  const start = new Date(2026, 1, 23, 9, 30).getTime();
  const rules = [
    'FREQ=DAILY',
    'FREQ=DAILY;INTERVAL=3',
    'FREQ=DAILY;COUNT=40',
    'FREQ=DAILY;UNTIL=20260601',
    'FREQ=DAILY;UNTIL=20260601T093000',
    'FREQ=DAILY;UNTIL=20260601T092959',
    'FREQ=WEEKLY',
    'FREQ=WEEKLY;BYDAY=MO,WE,FR',
    'FREQ=WEEKLY;BYDAY=SU,SA;INTERVAL=2',
    'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU',
    'FREQ=WEEKLY;BYDAY=TU;COUNT=9',
    'FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20261015T000000Z',
    'FREQ=MONTHLY',
  ];
  it.each(rules)('%s makes the earlier ones and counts the rest exactly', (rule) => {
    const all = repeat(start, rule);
    for (const stopAt of [start, start + 1, start + 86_400_000 * 10, start + 86_400_000 * 200, all.at(-1) ?? start, Infinity]) {
      const { times, rest } = repeatUntil(start, rule, MAX_OCCURRENCES, stopAt);
      const before = all.filter((at) => at < stopAt);
      expect(times, `${rule} stopped at ${stopAt}`).toEqual(before);
      expect(rest, `${rule} stopped at ${stopAt}`).toBe(all.length - before.length);
    }
  });

  it.each(rules)('%s gives the same occurrences by place as by stepping', (rule) => {
    const all = repeat(start, rule);
    const made = occurrences(start, rule);
    expect(made.count).toBe(all.length);
    expect(Array.from({ length: made.count }, (_, i) => made.at(i))).toEqual(all);
    expect(all.map((at) => made.indexOf(at))).toEqual(all.map((_, i) => i));
    // A minute off, a day before the start and a year after are no occurrence.
    for (const at of [all[0] + 60_000, start - 86_400_000, (all.at(-1) ?? start) + 366 * 86_400_000]) expect(made.indexOf(at)).toBe(-1);
  });
});

describe('a calendar past its bound', () => {
  it('keeps what the whole calendar would keep first and counts exclusions and moved classes exactly', () => {
    process.env.TZ = 'Australia/Sydney';
    const text = `BEGIN:VCALENDAR
BEGIN:VEVENT\nUID:a\nDTSTART:20260302T090000\nRRULE:FREQ=DAILY;COUNT=30\nEXDATE:20260303T090000,20260320T090000,20260325T090000\nEND:VEVENT
BEGIN:VEVENT\nUID:b\nDTSTART:20260301T100000\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\nEXDATE:20260401T100000\nEND:VEVENT
BEGIN:VEVENT\nUID:b\nRECURRENCE-ID:20260406T100000\nDTSTART:20260407T100000\nEND:VEVENT
BEGIN:VEVENT\nUID:c\nDTSTART:20260305T090000\nRRULE:FREQ=DAILY;INTERVAL=2;UNTIL=20260410\nEXDATE:20260306T090000\nEND:VEVENT
BEGIN:VEVENT\nUID:d\nDTSTART:20260302T090000\nEND:VEVENT
END:VCALENDAR
`;
    const whole = readCalendar(text);
    expect(whole.dropped).toBe(0);
    // 27 of a's, b's 104 less one excluded and one moved, c's 19 (its exclusion
    // falls between them), the moved one and d.
    expect(whole.events).toHaveLength(27 + 102 + 19 + 1 + 1);
    for (const keep of [1, 2, 10, 40, 100, whole.events.length - 1, whole.events.length]) {
      const cut = readCalendar(text, keep);
      expect(cut.events, `keeping ${keep}`).toEqual(whole.events.slice(0, keep));
      expect(cut.dropped, `keeping ${keep}`).toBe(whole.events.length - keep);
    }
  });
});

describe('event times', () => {
  it.each(['19650301T235959Z', '19691231T120000Z', '20280229T000000Z', '20261231T235959Z', '99991231T235959Z'])('%s is written in ISO form', (value) => {
    const { events } = readCalendar(`BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:t\nDTSTART:${value}\nDURATION:PT1S\nEND:VEVENT\nEND:VCALENDAR\n`);
    const at = readDate(value)!.time;
    expect([events[0].start, events[0].end]).toEqual([new Date(at).toISOString(), new Date(at + 1000).toISOString()]);
  });
});

describe('a million occurrences reckoned quickly', () => {
  // Zones that change the clock at 02:00, at 01:00 UTC and at midnight.
  const zones = ['UTC', 'Australia/Sydney', 'Europe/London', 'America/Santiago'];

  it.each(zones)('local times by day agree with the engine in %s, across every clock change', (zone) => {
    process.env.TZ = zone;
    const days = new LocalDays();
    const times: Array<[number, number, number, number]> = [[0, 0, 0, 0], [0, 30, 0, 0], [1, 59, 59, 999], [2, 0, 0, 0], [2, 30, 0, 0], [3, 0, 0, 0], [12, 0, 0, 0], [23, 59, 59, 0]];
    const wrong: string[] = [];
    for (let day = Date.UTC(2025, 11, 20); day < Date.UTC(2027, 0, 10); day += 86_400_000) {
      const d = new Date(day);
      for (const [h, mi, s, ms] of times) {
        const engine = new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), h, mi, s, ms).getTime();
        if (days.at(day, h, mi, s, ms) !== engine) wrong.push(`${d.toISOString().slice(0, 10)} ${h}:${mi}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  /** A seeded calendar of repeating, moved, excluded, tied and one-off events around the clock changes. */
  function mixedCalendar(seed: number): string {
    let state = seed;
    const next = (n: number) => {
      state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
      return state % n;
    };
    const two = (n: number) => String(n).padStart(2, '0');
    const starts = ['20260301', '20260329', '20260404', '20260405', '20260906', '20261004', '20261025', '20261101'];
    const hours = ['000000', '003000', '020000', '023000', '090000', '235900'];
    const lines = ['BEGIN:VCALENDAR'];
    for (let i = 0; i < 60; i += 1) {
      const date = starts[next(starts.length)];
      const at = `${date}T${hours[next(hours.length)]}`;
      const uid = `e${i % 50}`;
      lines.push('BEGIN:VEVENT', `UID:${uid}`, `DTSTART:${at}`, 'DURATION:PT1H');
      const kind = next(5);
      if (kind === 0) lines.push(`RRULE:FREQ=DAILY;INTERVAL=${1 + next(3)}`);
      else if (kind === 1) lines.push(`RRULE:FREQ=WEEKLY;BYDAY=MO,WE,SU;COUNT=${5 + next(40)}`);
      else if (kind === 2) lines.push(`RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=2026${two(4 + next(8))}15`);
      else if (kind === 3) lines.push(`RECURRENCE-ID:${at}`);
      if (kind <= 2 && next(2) === 0) lines.push(`EXDATE:${date}T${hours[next(hours.length)]},${date.slice(0, 6)}${two(10 + next(18))}T090000`);
      lines.push('END:VEVENT');
    }
    lines.push('END:VCALENDAR');
    return lines.join('\n');
  }

  it.each(zones)('sorting everything at once keeps what merging one by one keeps, in %s', (zone) => {
    process.env.TZ = zone;
    for (const seed of [1, 7, 42, 1234]) {
      const text = mixedCalendar(seed);
      const whole = keptOccurrences(text);
      expect(whole.count, `seed ${seed}`).toBeGreaterThan(100);
      for (const keep of [1, 17, Math.floor(whole.count / 2), whole.count, whole.count + 5]) {
        const sorted = keptOccurrences(text, keep);
        const merged = keptOccurrences(text, keep, 0);
        expect(sorted.events(0, keep), `seed ${seed}, keeping ${keep}`).toEqual(merged.events(0, keep));
        expect(sorted.dropped, `seed ${seed}, keeping ${keep}`).toBe(merged.dropped);
        expect(sorted.columns(), `seed ${seed}, keeping ${keep}`).toEqual(merged.columns());
      }
    }
  });
});
