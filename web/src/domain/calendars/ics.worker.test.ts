import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { answer, type CalendarReply, type CalendarRequest } from './ics.worker';
import { ClassList } from './classes';
import { feedDeadlines } from './feedDeadlines';
import { parseCalendar, readCalendar } from './ics';
import { DAMAGED, timetableFileText } from './timetableFile';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const fixture = (name: string) => readFileSync(join(FIXTURES, name), 'utf8');

const daily = (n: number) =>
  `BEGIN:VCALENDAR\n${Array.from({ length: n }, (_, i) => `BEGIN:VEVENT\nUID:e${i}\nDTSTART:20260302T090000\nRRULE:FREQ=DAILY;COUNT=3\nSUMMARY:ABCD1234 Class ${i}\nEND:VEVENT\n`).join('')}END:VCALENDAR\n`;

function ask(request: Omit<CalendarRequest, 'id'>) {
  const replies: Array<{ reply: CalendarReply; transfer: Transferable[] }> = [];
  answer({ ...request, id: 7 }, (reply, transfer) => replies.push({ reply, transfer }));
  return replies;
}

function classesOf(reply: CalendarReply): ClassList {
  if (!('columns' in reply)) throw new Error('error' in reply ? reply.error : 'no columns');
  return new ClassList(reply.columns);
}

const source = { kind: 'file' as const, label: 'semester.ics', importedAt: '2026-03-01T00:00:00.000Z' };

describe('calendar reader thread', () => {
  it('answers once with columns whose buffers move, and says how many were left out', () => {
    const replies = ask({ text: daily(5_000), keep: 10_000 });
    expect(replies).toHaveLength(1);
    const { reply, transfer } = replies[0];
    if (!('columns' in reply)) throw new Error('no columns');
    expect(reply.dropped).toBe(5_000);
    expect(reply.columns.times).toHaveLength(10_000);
    expect(reply.columns.series).toHaveLength(5_000);
    expect(transfer).toEqual([reply.columns.times.buffer, reply.columns.whose.buffer, reply.columns.places.buffer]);
  });

  it.each([
    ['moved and excluded classes', 'recurrence.ics', 1_000],
    ['all-day events', 'all-day.ics', 1_000],
    ['a calendar cut to its earliest', 'recurrence.ics', 3],
    ['repeating classes', daily(2_000), 5_007],
  ])('the classes made from the columns are the events read whole, each an object of its own: %s', (_name, text0, keep) => {
    const text = text0.endsWith('.ics') ? fixture(text0) : text0;
    const [{ reply }] = ask({ text, keep });
    const whole = readCalendar(text, keep);
    expect((reply as { dropped: number }).dropped).toBe(whole.dropped);
    const classes = classesOf(reply).all();
    expect(classes).toEqual(whole.events);
    // Every field is the object's own, so a spread or a copy keeps it.
    expect(classes.map((e) => ({ ...e }))).toEqual(whole.events);
    expect(classes.every((e) => Object.hasOwn(e, 'uid'))).toBe(true);
  });

  it('reads the kept timetable file: its calendar again, or the events an older version kept', () => {
    const text = fixture('recurrence.ics');
    const [{ reply: fromCalendar }] = ask({ kind: 'stored', text: timetableFileText({ source, dropped: 0, calendar: text }), keep: 1_000_000 });
    expect(classesOf(fromCalendar).all()).toEqual(parseCalendar(text));
    expect((fromCalendar as { stored: unknown }).stored).toEqual({ source, dropped: 0, calendar: text });

    const events = [
      { uid: 'late#1', start: '2026-03-03T09:00:00.000Z', end: '2026-03-03T10:00:00.000Z', title: 'Lab', unit: 'BIOL2001', where: 'Lab 2' },
      { uid: 'x@y', start: '2026-03-02T09:00:00.000Z', end: '2026-03-02T09:50:00.000Z', title: 'Lecture', unit: null, where: null, allDay: true as const },
      { uid: 'broken', start: 'whenever', end: '', title: 'No time' },
    ];
    const [{ reply: fromEvents }] = ask({ kind: 'stored', text: timetableFileText({ source, dropped: 4, events }), keep: 1_000_000 });
    expect(classesOf(fromEvents).all()).toEqual([events[1], events[0]]);
    expect((fromEvents as { dropped: number }).dropped).toBe(4);

    for (const damaged of ['{', '[]', '{"format":2,"calendar":""}', JSON.stringify({ format: 1, source, dropped: 0 })]) {
      expect(ask({ kind: 'stored', text: damaged, keep: 10 })).toEqual([{ reply: { id: 7, error: DAMAGED }, transfer: [] }]);
    }
  });

  it('answers a Canvas feed with its deadlines alone', () => {
    const text = [
      'BEGIN:VCALENDAR',
      'BEGIN:VEVENT', 'UID:event-assignment-12', 'DTSTART:20260320T130000Z', 'SUMMARY:Essay 1 [ABCD1234]', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:event-calendar-event-3', 'DTSTART:20260318T130000Z', 'SUMMARY:Lecture', 'END:VEVENT',
      'END:VCALENDAR',
    ].join('\r\n');
    const [{ reply }] = ask({ kind: 'feed', text, keep: 1_000_000 });
    expect(reply).toEqual({ id: 7, done: true, deadlines: feedDeadlines(parseCalendar(text)) });
    expect((reply as { deadlines: unknown[] }).deadlines).toHaveLength(1);
  });

  it('answers a text that is not a calendar with its sentence, and ignores what is not a request', () => {
    const replies: CalendarReply[] = [];
    answer({ id: 1, text: '<html>', keep: 10 }, (r) => replies.push(r));
    for (const junk of [null, 'x', { id: '1', text: '', keep: 1 }, { id: 2, keep: 1 }]) answer(junk, (r) => replies.push(r));
    expect(replies).toEqual([{ id: 1, error: "That isn't a calendar (.ics) file" }]);
  });
});
