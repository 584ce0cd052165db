import { describe, expect, it } from 'vitest';
import { answer, SLICE, type CalendarReply } from './ics.worker';
import { readCalendar } from './ics';

const daily = (n: number) =>
  `BEGIN:VCALENDAR\n${Array.from({ length: n }, (_, i) => `BEGIN:VEVENT\nUID:e${i}\nDTSTART:20260302T090000\nRRULE:FREQ=DAILY;COUNT=3\nSUMMARY:ABCD1234 Class ${i}\nEND:VEVENT\n`).join('')}END:VCALENDAR\n`;

describe('calendar reader thread', () => {
  it('answers in slices that add up to the whole reading, then says how many were left out', () => {
    const text = daily(SLICE);
    const replies: CalendarReply[] = [];
    answer({ id: 7, text, keep: SLICE * 2 }, (r) => replies.push(r));
    const whole = readCalendar(text, SLICE * 2);
    expect(replies.map((r) => ('slice' in r ? 'slice' : 'done' in r ? 'done' : 'error'))).toEqual(['slice', 'slice', 'done']);
    expect(replies.flatMap((r) => ('slice' in r ? r.slice : []))).toEqual(whole.events);
    expect(replies.at(-1)).toEqual({ id: 7, done: true, dropped: SLICE });
  });

  it('answers a text that is not a calendar with its sentence, and ignores what is not a request', () => {
    const replies: CalendarReply[] = [];
    answer({ id: 1, text: '<html>', keep: 10 }, (r) => replies.push(r));
    for (const junk of [null, 'x', { id: '1', text: '', keep: 1 }, { id: 2, keep: 1 }]) answer(junk, (r) => replies.push(r));
    expect(replies).toEqual([{ id: 1, error: "That isn't a calendar (.ics) file" }]);
  });
});
