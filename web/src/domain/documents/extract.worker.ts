// The extraction worker's thread: each message with a numeric id is one
// request, answered with its result or one sentence saying what went wrong.
import { extractBytes, ReadError } from './extractBytes';
import type { ExtractionRequest, WorkerReply } from './extraction';

export async function answer(data: unknown): Promise<WorkerReply | null> {
  if (!data || typeof data !== 'object' || typeof (data as { id?: unknown }).id !== 'number') return null;
  const request = data as ExtractionRequest;
  try {
    return { id: request.id, ok: true, result: await extractBytes(request) };
  } catch (error) {
    // Only our own sentences reach the student; a reader library's internals do not.
    if (error instanceof ReadError && error.message) return { id: request.id, ok: false, error: error.message };
    const name = typeof request.name === 'string' && request.name ? request.name : 'that file';
    return { id: request.id, ok: false, error: `Couldn't read ${name}` };
  }
}

const scope = globalThis as unknown as { WorkerGlobalScope?: unknown; postMessage?: unknown } & Record<symbol, unknown>;
if (typeof scope.WorkerGlobalScope !== 'undefined' && typeof scope.postMessage === 'function') {
  self.addEventListener('message', (event: MessageEvent<unknown>) => {
    void answer(event.data).then((reply) => {
      if (reply) self.postMessage(reply);
    });
  });
} else {
  // Loaded into a page as the client's fallback: the built module keeps no
  // exports, so the answer function is left where the client looks for it.
  scope[Symbol.for('tessel.extraction.answer')] = answer;
}
