// The calendar reader's thread: a feed at the fetch cap can hold tens of
// thousands of repeating events, and reading and expanding them must not
// stop the page from drawing. The answer is the kept occurrences as columns
// whose buffers move to the page rather than being copied: a million
// occurrences sent as objects would leave the page a million objects and
// their texts to build and, later, to collect.
import { CalendarError } from './errors';
import { keptOccurrences, type KeptColumns } from './ics';

export interface CalendarRequest {
  id: number;
  text: string;
  keep: number;
}

export type CalendarReply =
  | { id: number; done: true; columns: KeptColumns; dropped: number }
  | { id: number; error: string };

export function answer(data: unknown, post: (reply: CalendarReply, transfer: Transferable[]) => void): void {
  const request = data as Partial<CalendarRequest> | null;
  if (!request || typeof request.id !== 'number' || typeof request.text !== 'string' || typeof request.keep !== 'number') return;
  const { id } = request;
  let columns: KeptColumns;
  let dropped: number;
  try {
    const kept = keptOccurrences(request.text, request.keep);
    columns = kept.columns();
    dropped = kept.dropped;
  } catch (error) {
    post({ id, error: error instanceof CalendarError ? error.message : String((error as Error)?.message ?? error) }, []);
    return;
  }
  post({ id, done: true, columns, dropped }, [columns.times.buffer, columns.whose.buffer, columns.places.buffer]);
}

const scope = globalThis as unknown as { WorkerGlobalScope?: unknown; postMessage?: unknown };
if (typeof scope.WorkerGlobalScope !== 'undefined' && typeof scope.postMessage === 'function') {
  self.addEventListener('message', (event: MessageEvent<unknown>) => answer(event.data, (reply, transfer) => self.postMessage(reply, transfer)));
}
