// Reads a calendar on the calendar reader's thread, within a time limit, and
// takes its occurrences in from the columns it answers with, a slice a task.
// Where the page cannot run a worker (tests, a plain server-side runtime) it
// reads in the calling thread.
import workerUrl from './ics.worker.ts?worker&url';
import { CalendarError } from './errors';
import { columnEvents, readCalendar, sharedStamps, type CalendarEvent, type KeptColumns, type ParsedCalendar } from './ics';
import type { CalendarReply } from './ics.worker';

/** Longest a calendar may take to read; a feed at the fetch cap takes a few seconds. */
export const READ_TIMEOUT_MS = 60_000;
export const TOO_SLOW = 'That calendar took too long to read';
/** Occurrences made in one task of the page: a few milliseconds' work. */
export const SLICE = 5_000;

function workersPossible(): boolean {
  if (typeof Worker === 'undefined') return false;
  const proc = (globalThis as { process?: { versions?: { node?: string } } }).process;
  return !proc?.versions?.node;
}

/** Lets the page draw between slices. */
const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The occurrences of kept columns, made a slice a task. */
export async function takeColumns(columns: KeptColumns): Promise<CalendarEvent[]> {
  const stamp = sharedStamps();
  const events: CalendarEvent[] = [];
  for (let from = 0; from < columns.times.length; from += SLICE) {
    if (from > 0) await turn();
    for (const e of columnEvents(columns, from, from + SLICE, stamp)) events.push(e);
  }
  return events;
}

let nextId = 1;

/** The calendar's events sorted by start, read off the page's thread when it can be. */
export function readCalendarOffThread(text: string, keep: number): Promise<ParsedCalendar> {
  if (!workersPossible()) return Promise.resolve().then(() => readCalendar(text, keep));
  return new Promise<{ columns: KeptColumns; dropped: number }>((resolve, reject) => {
    // One worker a read: reads are rare, and ending it frees all its memory.
    const worker = new Worker(workerUrl, { type: 'module', name: 'calendar' });
    const id = nextId++;
    const finish = (error: CalendarError | null, done?: { columns: KeptColumns; dropped: number }) => {
      clearTimeout(timer);
      worker.terminate();
      if (error || !done) reject(error ?? new CalendarError("Tessel couldn't read that calendar"));
      else resolve(done);
    };
    const timer = setTimeout(() => finish(new CalendarError(TOO_SLOW)), READ_TIMEOUT_MS);
    worker.addEventListener('message', (event: MessageEvent<CalendarReply>) => {
      const reply = event.data;
      if (!reply || reply.id !== id) return;
      if ('error' in reply) finish(new CalendarError(reply.error));
      else finish(null, { columns: reply.columns, dropped: reply.dropped });
    });
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      finish(new CalendarError("Tessel couldn't read that calendar"));
    });
    worker.postMessage({ id, text, keep });
  }).then(async ({ columns, dropped }) => ({ events: await takeColumns(columns), dropped }));
}
