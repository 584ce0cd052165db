// Reads calendars on the calendar reader's thread, within a time limit: a
// timetable, the kept timetable file and the Canvas feed. A timetable comes
// back as columns the page keeps as they are. Where the page cannot run a
// worker (tests, a plain server-side runtime) it reads in the calling thread.
import workerUrl from './ics.worker.ts?worker&url';
import { ClassList } from './classes';
import { CalendarError } from './errors';
import type { FeedDeadline } from './feedDeadlines';
import { MAX_EVENTS } from './ics';
import { answer, type CalendarReply, type CalendarRequest } from './ics.worker';
import type { StoredTimetable } from './timetableFile';

/** Longest a calendar may take to read; a feed at the fetch cap takes a few seconds. */
export const READ_TIMEOUT_MS = 60_000;
export const TOO_SLOW = 'That calendar took too long to read';

function workersPossible(): boolean {
  if (typeof Worker === 'undefined') return false;
  const proc = (globalThis as { process?: { versions?: { node?: string } } }).process;
  return !proc?.versions?.node;
}

let nextId = 1;
type Done = Exclude<CalendarReply, { error: string }>;

function ask(request: Omit<CalendarRequest, 'id'>): Promise<Done> {
  const id = nextId++;
  if (!workersPossible()) {
    return Promise.resolve().then(() => {
      let reply: CalendarReply | null = null;
      answer({ ...request, id }, (r) => {
        reply = r;
      });
      const got = reply as CalendarReply | null;
      if (!got) throw new CalendarError("Tessel couldn't read that calendar");
      if ('error' in got) throw new CalendarError(got.error);
      return got;
    });
  }
  return new Promise<Done>((resolve, reject) => {
    // One worker a read: reads are rare, and ending it frees all its memory.
    const worker = new Worker(workerUrl, { type: 'module', name: 'calendar' });
    const finish = (error: CalendarError | null, done?: Done) => {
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
      else finish(null, reply);
    });
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      finish(new CalendarError("Tessel couldn't read that calendar"));
    });
    worker.postMessage({ ...request, id });
  });
}

export interface ReadClasses {
  classes: ClassList;
  dropped: number;
}

/** A calendar's kept occurrences by start, read off the page's thread when it can be. */
export async function readCalendarOffThread(text: string, keep: number): Promise<ReadClasses> {
  const reply = await ask({ kind: 'calendar', text, keep });
  if (!('columns' in reply)) throw new CalendarError("Tessel couldn't read that calendar");
  return { classes: new ClassList(reply.columns), dropped: reply.dropped };
}

/**
 * The kept timetable file's content and classes, read off the page's thread;
 * `readIn` is the zone a calendar kept without one was read in.
 */
export async function readStoredOffThread(text: string): Promise<ReadClasses & { stored: StoredTimetable; readIn?: string }> {
  const reply = await ask({ kind: 'stored', text, keep: MAX_EVENTS });
  if (!('columns' in reply) || !reply.stored) throw new CalendarError("Tessel couldn't read that calendar");
  return { classes: new ClassList(reply.columns), dropped: reply.dropped, stored: reply.stored, ...(reply.readIn ? { readIn: reply.readIn } : {}) };
}

/** The assignment deadlines of a Canvas calendar feed, read off the page's thread. */
export async function readFeedOffThread(text: string): Promise<FeedDeadline[]> {
  const reply = await ask({ kind: 'feed', text, keep: MAX_EVENTS });
  if (!('deadlines' in reply)) throw new CalendarError("Tessel couldn't read that calendar");
  return reply.deadlines;
}
