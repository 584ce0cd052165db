// Reads a calendar on the calendar reader's thread, within a time limit, and
// takes its events in as they come, a slice a task. Where the page cannot run
// a worker (tests, a plain server-side runtime) it reads in the calling thread.
import workerUrl from './ics.worker.ts?worker&url';
import { CalendarError } from './errors';
import { readCalendar, type CalendarEvent, type ParsedCalendar } from './ics';
import type { CalendarReply } from './ics.worker';

/** Longest a calendar may take to read; a feed at the fetch cap takes a few seconds. */
export const READ_TIMEOUT_MS = 60_000;
export const TOO_SLOW = 'That calendar took too long to read';

function workersPossible(): boolean {
  if (typeof Worker === 'undefined') return false;
  const proc = (globalThis as { process?: { versions?: { node?: string } } }).process;
  return !proc?.versions?.node;
}

let nextId = 1;

/** The calendar's events sorted by start, read off the page's thread when it can be. */
export function readCalendarOffThread(text: string, keep: number): Promise<ParsedCalendar> {
  if (!workersPossible()) return Promise.resolve().then(() => readCalendar(text, keep));
  return new Promise((resolve, reject) => {
    // One worker a read: reads are rare, and ending it frees all its memory.
    const worker = new Worker(workerUrl, { type: 'module', name: 'calendar' });
    const id = nextId++;
    const events: CalendarEvent[] = [];
    const finish = (error: CalendarError | null, dropped = 0) => {
      clearTimeout(timer);
      worker.terminate();
      if (error) reject(error);
      else resolve({ events, dropped });
    };
    const timer = setTimeout(() => finish(new CalendarError(TOO_SLOW)), READ_TIMEOUT_MS);
    worker.addEventListener('message', (event: MessageEvent<CalendarReply>) => {
      const reply = event.data;
      if (!reply || reply.id !== id) return;
      if ('slice' in reply) {
        for (const e of reply.slice) events.push(e);
      } else if ('error' in reply) finish(new CalendarError(reply.error));
      else finish(null, reply.dropped);
    });
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      finish(new CalendarError("Tessel couldn't read that calendar"));
    });
    worker.postMessage({ id, text, keep });
  });
}
