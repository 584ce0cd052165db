// The calendar reader's thread: a feed at the fetch cap can hold tens of
// thousands of repeating events, and reading and expanding them must not
// stop the page from drawing. Each request is answered in slices, so that the
// page takes in a large calendar over many short tasks.
import { CalendarError } from './errors';
import { keptOccurrences, type CalendarEvent } from './ics';

export interface CalendarRequest {
  id: number;
  text: string;
  keep: number;
}

export type CalendarReply =
  | { id: number; slice: CalendarEvent[] }
  | { id: number; done: true; dropped: number }
  | { id: number; error: string };

/** Events in one reply: small enough that the page copies a slice in a few milliseconds. */
export const SLICE = 5_000;

export function answer(data: unknown, post: (reply: CalendarReply) => void): void {
  const request = data as Partial<CalendarRequest> | null;
  if (!request || typeof request.id !== 'number' || typeof request.text !== 'string' || typeof request.keep !== 'number') return;
  const { id } = request;
  let parsed;
  try {
    parsed = keptOccurrences(request.text, request.keep);
  } catch (error) {
    post({ id, error: error instanceof CalendarError ? error.message : String((error as Error)?.message ?? error) });
    return;
  }
  for (let from = 0; from < parsed.count; from += SLICE) post({ id, slice: parsed.events(from, from + SLICE) });
  post({ id, done: true, dropped: parsed.dropped });
}

const scope = globalThis as unknown as { WorkerGlobalScope?: unknown; postMessage?: unknown };
if (typeof scope.WorkerGlobalScope !== 'undefined' && typeof scope.postMessage === 'function') {
  self.addEventListener('message', (event: MessageEvent<unknown>) => answer(event.data, (reply) => self.postMessage(reply)));
}
