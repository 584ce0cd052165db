import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { answer, type CalendarReply } from './ics.worker';
import { columnEvents, readCalendar, type KeptColumns } from './ics';
import { SLICE, takeColumns } from './readOffThread';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const fixture = (name: string) => readFileSync(join(FIXTURES, name), 'utf8');

const daily = (n: number) =>
  `BEGIN:VCALENDAR\n${Array.from({ length: n }, (_, i) => `BEGIN:VEVENT\nUID:e${i}\nDTSTART:20260302T090000\nRRULE:FREQ=DAILY;COUNT=3\nSUMMARY:ABCD1234 Class ${i}\nEND:VEVENT\n`).join('')}END:VCALENDAR\n`;

function ask(text: string, keep: number) {
  const replies: Array<{ reply: CalendarReply; transfer: Transferable[] }> = [];
  answer({ id: 7, text, keep }, (reply, transfer) => replies.push({ reply, transfer }));
  return replies;
}

// Saved or read, an occurrence is the plain event the calendar reader makes.
const plain = (events: unknown) => JSON.parse(JSON.stringify(events));

describe('calendar reader thread', () => {
  it('answers once with columns whose buffers move, and says how many were left out', () => {
    const replies = ask(daily(SLICE), SLICE * 2);
    expect(replies).toHaveLength(1);
    const { reply, transfer } = replies[0];
    if (!('done' in reply)) throw new Error('no columns');
    expect(reply.dropped).toBe(SLICE);
    expect(reply.columns.times).toHaveLength(SLICE * 2);
    expect(reply.columns.series).toHaveLength(SLICE);
    expect(transfer).toEqual([reply.columns.times.buffer, reply.columns.whose.buffer, reply.columns.places.buffer]);
  });

  it.each([
    ['moved and excluded classes', 'recurrence.ics', 1_000],
    ['all-day events', 'all-day.ics', 1_000],
    ['a calendar cut to its earliest', 'recurrence.ics', 3],
    ['repeating classes over many slices', daily(SLICE), SLICE * 2 + 7],
  ])('the occurrences made from the columns are the events read whole: %s', async (_name, source, keep) => {
    const text = source.endsWith('.ics') ? fixture(source) : source;
    const [{ reply }] = ask(text, keep);
    if (!('done' in reply)) throw new Error(reply.error);
    const whole = readCalendar(text, keep);
    expect(reply.dropped).toBe(whole.dropped);
    const taken = await takeColumns(reply.columns);
    expect(plain(taken)).toEqual(plain(whole.events));
    // Read one by one as the pages read them, not only when saved.
    expect(taken.map((e) => [e.uid, e.start, e.end, e.title, e.unit, e.where, e.allDay])).toEqual(whole.events.map((e) => [e.uid, e.start, e.end, e.title, e.unit, e.where, e.allDay]));
  });

  it('makes a range of the columns, past either end included', () => {
    const [{ reply }] = ask(daily(4), 100);
    const columns = (reply as { columns: KeptColumns }).columns;
    const whole = readCalendar(daily(4), 100).events;
    expect(plain(columnEvents(columns, 3, 5))).toEqual(plain(whole.slice(3, 5)));
    expect(plain(columnEvents(columns, -2, 1_000))).toEqual(plain(whole));
  });

  it('answers a text that is not a calendar with its sentence, and ignores what is not a request', () => {
    const replies: CalendarReply[] = [];
    answer({ id: 1, text: '<html>', keep: 10 }, (r) => replies.push(r));
    for (const junk of [null, 'x', { id: '1', text: '', keep: 1 }, { id: 2, keep: 1 }]) answer(junk, (r) => replies.push(r));
    expect(replies).toEqual([{ id: 1, error: "That isn't a calendar (.ics) file" }]);
  });
});
