// The calendar reader's thread: a feed at the fetch cap can hold tens of
// thousands of repeating events, and reading and expanding them must not
// stop the page from drawing. A timetable's answer is its kept occurrences
// as columns whose buffers move to the page rather than being copied; a
// Canvas feed's is its few deadlines. The kept timetable file is read here
// too, on the clock of the zone its calendar was imported in, so that
// neither its text nor its classes are ever worked through on the page. A
// file kept before the zone was is read on the zone its calendar names, or
// this machine's when it names none, and the page is told which it was.
import { columnsOf, type KeptColumns } from './classes';
import { CalendarError } from './errors';
import { feedDeadlines, type FeedDeadline } from './feedDeadlines';
import { keptOccurrences, namedZone, SORTED_WHOLE, type CalendarEvent } from './ics';
import { parseTimetableFile, type StoredTimetable } from './timetableFile';
import { clockFor, currentZone } from './wallClock';

export type CalendarRequest =
  | { id: number; kind?: 'calendar'; text: string; keep: number }
  | { id: number; kind: 'feed'; text: string; keep: number }
  | { id: number; kind: 'stored'; text: string; keep: number };

export type CalendarReply =
  /** `readIn`: the zone a kept calendar without one was read in (absent when it names one, or when none is known). */
  | { id: number; done: true; columns: KeptColumns; dropped: number; stored?: StoredTimetable; readIn?: string }
  | { id: number; done: true; deadlines: FeedDeadline[] }
  | { id: number; error: string };

const moved = (columns: KeptColumns): Transferable[] => [columns.times.buffer, columns.whose.buffer, columns.places.buffer];

export function answer(data: unknown, post: (reply: CalendarReply, transfer: Transferable[]) => void): void {
  const request = data as Partial<CalendarRequest> | null;
  if (!request || typeof request.id !== 'number' || typeof request.text !== 'string' || typeof request.keep !== 'number') return;
  const { id, text, keep } = request;
  try {
    if (request.kind === 'feed') {
      const kept = keptOccurrences(text, keep);
      post({ id, done: true, deadlines: feedDeadlines(kept.events(0, kept.count)) }, []);
      return;
    }
    if (request.kind === 'stored') {
      const stored = parseTimetableFile(text);
      let columns: KeptColumns;
      let dropped = stored.dropped;
      let readIn: string | null = null;
      if (stored.calendar !== undefined) {
        // The last version read the calendar on the clock of wherever it was
        // imported, which is far more likely the zone the calendar names than
        // wherever this start happens to be.
        if (stored.zone === undefined) readIn = namedZone(stored.calendar) ?? currentZone();
        const kept = keptOccurrences(stored.calendar, keep, SORTED_WHOLE, clockFor(stored.zone ?? readIn));
        columns = kept.columns();
        dropped = kept.dropped;
      } else {
        columns = columnsOf((stored.events ?? []) as CalendarEvent[]);
      }
      // The events were only the way to the columns: the page never gets them.
      const { events: _events, ...rest } = stored;
      post({ id, done: true, columns, dropped, stored: rest, ...(readIn ? { readIn } : {}) }, moved(columns));
      return;
    }
    const kept = keptOccurrences(text, keep);
    const columns = kept.columns();
    post({ id, done: true, columns, dropped: kept.dropped }, moved(columns));
  } catch (error) {
    post({ id, error: error instanceof CalendarError ? error.message : String((error as Error)?.message ?? error) }, []);
  }
}

const scope = globalThis as unknown as { WorkerGlobalScope?: unknown; postMessage?: unknown };
if (typeof scope.WorkerGlobalScope !== 'undefined' && typeof scope.postMessage === 'function') {
  self.addEventListener('message', (event: MessageEvent<unknown>) => answer(event.data, (reply, transfer) => self.postMessage(reply, transfer)));
}
