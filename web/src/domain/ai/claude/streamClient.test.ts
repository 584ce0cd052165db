import { afterEach, describe, expect, it, vi } from 'vitest';
import { ClaudeApiError } from './errors';
import { streamClaude, type ClaudeEvent, type StreamDelta, type StreamTransport } from './streamClient';

/** A transport whose channel the test drives and whose call the test settles. */
function scripted() {
  let deliver: (message: unknown) => void = () => {};
  let resolveCall: (value: unknown) => void = () => {};
  let rejectCall: (error: unknown) => void = () => {};
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const handle = { __channel: 41 };
  let closed = false;
  const transport: StreamTransport = {
    open(onMessage) {
      deliver = onMessage;
      return { handle, close: () => (closed = true) };
    },
    invoke(command, args) {
      calls.push({ command, args });
      return new Promise((resolve, reject) => {
        resolveCall = resolve;
        rejectCall = reject;
      });
    },
  };
  return {
    transport,
    calls,
    handle,
    closed: () => closed,
    send: (...events: unknown[]) => events.forEach((e) => deliver(e)),
    resolveCall: (v: unknown = null) => resolveCall(v),
    rejectCall: (e: unknown) => rejectCall(e),
  };
}

const ev = (event: string, data?: unknown): ClaudeEvent => (data === undefined ? { event } : { event, data });
const start = (index: number, content_block: unknown) => ev('content_block_start', { type: 'content_block_start', index, content_block });
const delta = (index: number, d: unknown) => ev('content_block_delta', { type: 'content_block_delta', index, delta: d });
const stop = (index: number) => ev('content_block_stop', { type: 'content_block_stop', index });
const END = ev('__end');

async function run(events: unknown[], betas: string[] = []) {
  const s = scripted();
  const deltas: StreamDelta[] = [];
  const body = { model: 'claude-sonnet-5', messages: [{ role: 'user', content: 'Hi' }] };
  const done = streamClaude(body, betas, (d) => deltas.push(d), undefined, s.transport);
  s.send(...events);
  s.resolveCall(null);
  return { result: await done, deltas, s, body };
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error('expected the stream to fail');
    },
    (error: unknown) => error,
  );
}

afterEach(() => {
  vi.useRealTimers();
});

describe('stream client', () => {
  it('sends the body and betas through the relay and assembles a text answer', async () => {
    const { result, deltas, s, body } = await run(
      [
        ev('message_start', { type: 'message_start', message: { id: 'msg_01', model: 'claude-sonnet-5', usage: { input_tokens: 12 } } }),
        start(0, { type: 'text', text: '' }),
        ev('ping', { type: 'ping' }),
        delta(0, { type: 'text_delta', text: 'Mitosis has ' }),
        delta(0, { type: 'text_delta', text: '' }),
        delta(0, { type: 'text_delta', text: 'four phases.' }),
        stop(0),
        ev('message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 9 } }),
        ev('message_stop', { type: 'message_stop' }),
        END,
      ],
      ['server-side-fallback-2026-07-01'],
    );
    expect(s.calls).toEqual([{ command: 'claude_stream', args: { body, betas: ['server-side-fallback-2026-07-01'], onEvent: s.handle } }]);
    expect(result).toEqual({ content: [{ type: 'text', text: 'Mitosis has four phases.' }], stop_reason: 'end_turn', model: 'claude-sonnet-5' });
    expect(deltas).toEqual([
      { type: 'text', delta: 'Mitosis has ' },
      { type: 'text', delta: 'four phases.' },
      { type: 'block_end' },
    ]);
    expect(s.closed()).toBe(true);
  });

  it('assembles tool calls from their input pieces', async () => {
    const { result } = await run([
      start(0, { type: 'tool_use', id: 'toolu_01', name: 'search_notes', input: {} }),
      delta(0, { type: 'input_json_delta', partial_json: '{"query": "mito' }),
      delta(0, { type: 'input_json_delta', partial_json: 'sis", "limit": 5}  ' }),
      stop(0),
      start(1, { type: 'tool_use', id: 'toolu_02', name: 'list_units', input: { kept: true } }),
      delta(1, { type: 'input_json_delta', partial_json: '   ' }),
      stop(1),
      start(2, { type: 'tool_use', id: 'toolu_03', name: 'today' }),
      stop(2),
      ev('message_delta', { delta: { stop_reason: 'tool_use' } }),
      END,
    ]);
    expect(result.content).toEqual([
      { type: 'tool_use', id: 'toolu_01', name: 'search_notes', input: { query: 'mitosis', limit: 5 } },
      { type: 'tool_use', id: 'toolu_02', name: 'list_units', input: { kept: true } },
      { type: 'tool_use', id: 'toolu_03', name: 'today', input: {} },
    ]);
    expect(result.stop_reason).toBe('tool_use');
  });

  it('keeps thinking with its signature, redacted thinking and unknown blocks, in index order', async () => {
    const citation = { type: 'char_location', cited_text: 'Mitosis', document_index: 0 };
    const { result, deltas } = await run([
      start(0, { type: 'thinking', thinking: '' }),
      delta(0, { type: 'thinking_delta', thinking: 'The student asks' }),
      delta(0, { type: 'signature_delta', signature: 'EqQBCgIYAhIM' }),
      stop(0),
      start(1, { type: 'redacted_thinking', data: 'EmwKAhgBEgy3va' }),
      stop(1),
      start(4, { type: 'server_tool_use', id: 'srv_1', name: 'web_search', input: { q: 'x' } }),
      stop(4),
      start(2, { type: 'text' }),
      delta(2, { type: 'citations_delta', citation }),
      delta(2, { type: 'citations_delta', citation: ['not', 'an', 'object'] }),
      delta(2, { type: 'text_delta', text: 'Here.' }),
      stop(2),
      ev('message_delta', { delta: { stop_reason: 'refusal' } }),
      END,
    ]);
    expect(result.content).toEqual([
      { type: 'thinking', thinking: 'The student asks', signature: 'EqQBCgIYAhIM' },
      { type: 'redacted_thinking', data: 'EmwKAhgBEgy3va' },
      { type: 'text', text: 'Here.' },
      { type: 'server_tool_use', id: 'srv_1', name: 'web_search', input: { q: 'x' } },
    ]);
    expect(result.stop_reason).toBe('refusal');
    expect(result.model).toBeNull();
    expect(deltas).toEqual([
      { type: 'thinking', delta: 'The student asks' },
      { type: 'citation', citation },
      { type: 'text', delta: 'Here.' },
      { type: 'block_end' },
    ]);
  });

  it('opens a block for a delta whose start never came, and drops other strays', async () => {
    const { result } = await run([
      delta(3, { type: 'text_delta', text: 'late' }),
      delta(1, { type: 'thinking_delta', thinking: 'hmm' }),
      delta(5, { type: 'input_json_delta', partial_json: '{}' }),
      stop(7),
      'not an object',
      null,
      [1, 2],
      { data: {} },
      END,
    ]);
    expect(result.content).toEqual([
      { type: 'thinking', thinking: 'hmm' },
      { type: 'text', text: 'late' },
    ]);
  });
});

describe('stream client failures', () => {
  const cases: { name: string; events: unknown[]; message: string; status: number; code?: string }[] = [
    {
      name: 'relay error with the API message',
      events: [ev('__error', { message: 'invalid x-api-key', status: 401 })],
      message: 'invalid x-api-key',
      status: 401,
    },
    { name: 'relay error without data', events: [ev('__error')], message: "Couldn't reach the Claude API", status: 0 },
    {
      name: 'relay error with a code and an odd status',
      events: [ev('__error', { message: 'Slow down', status: '429', code: 'rate' })],
      message: 'Slow down',
      status: 0,
      code: 'rate',
    },
    { name: 'no key', events: [ev('__error', { message: 'Add your Anthropic API key in Settings', status: 400 })], message: 'Add your Anthropic API key in Settings', status: 400 },
    {
      name: 'error event without a message',
      events: [start(0, { type: 'text' }), ev('error', { type: 'error', error: { type: 'overloaded_error' } })],
      message: 'Claude API error (overloaded_error)',
      status: 529,
    },
    {
      name: 'error event with a message',
      events: [ev('error', { error: { type: 'rate_limit_error', message: 'Too many requests' } })],
      message: 'Too many requests',
      status: 429,
    },
    { name: 'error event of an unknown type', events: [ev('error', { error: { type: 'teapot_error' } })], message: 'Claude API error (teapot_error)', status: 502 },
    { name: 'error event without a type', events: [ev('error', {})], message: 'Claude API error (api_error)', status: 500 },
  ];
  for (const c of cases) {
    it(`rejects with ClaudeApiError: ${c.name}`, async () => {
      const s = scripted();
      const done = streamClaude({}, [], undefined, undefined, s.transport);
      s.send(...c.events, END);
      s.resolveCall(null);
      const error = await failure(done);
      expect(error).toBeInstanceOf(ClaudeApiError);
      expect(error).toMatchObject({ message: c.message, status: c.status });
      expect((error as ClaudeApiError).code).toBe(c.code);
      expect(s.closed()).toBe(true);
    });
  }

  it('rejects with the command error itself when the call is refused', async () => {
    const s = scripted();
    const done = streamClaude([] as unknown as Record<string, unknown>, [], undefined, undefined, s.transport);
    s.rejectCall('Claude request body must be a JSON object');
    expect(await failure(done)).toBe('Claude request body must be a JSON object');
  });

  it('rejects with the parse failure of a broken tool input', async () => {
    const s = scripted();
    const done = streamClaude({}, [], undefined, undefined, s.transport);
    s.send(start(0, { type: 'tool_use', id: 't', name: 'n' }), delta(0, { type: 'input_json_delta', partial_json: '{"cut' }), stop(0), END);
    expect(await failure(done)).toBeInstanceOf(SyntaxError);
  });

  it('gives the final event a grace time after the call returns, then gives up', async () => {
    vi.useFakeTimers();
    const late = scripted();
    const settledLate = streamClaude({}, [], undefined, undefined, late.transport);
    late.resolveCall(null);
    await vi.advanceTimersByTimeAsync(900);
    late.send(start(0, { type: 'text', text: 'ok' }), END);
    await expect(settledLate).resolves.toEqual({ content: [{ type: 'text', text: 'ok' }], stop_reason: null, model: null });

    const silent = scripted();
    const gaveUp = failure(streamClaude({}, [], undefined, undefined, silent.transport));
    silent.resolveCall(null);
    await vi.advanceTimersByTimeAsync(1000);
    const error = await gaveUp;
    expect(error).toBeInstanceOf(ClaudeApiError);
    expect(error).toMatchObject({ message: "Couldn't reach the Claude API", status: 0 });
  });

  it('settles once: later messages change nothing', async () => {
    const s = scripted();
    const deltas: StreamDelta[] = [];
    const done = streamClaude({}, [], (d) => deltas.push(d), undefined, s.transport);
    s.send(start(0, { type: 'text' }), delta(0, { type: 'text_delta', text: 'a' }), END);
    s.send(delta(0, { type: 'text_delta', text: 'b' }), ev('__error', { message: 'late', status: 500 }));
    s.resolveCall(null);
    await expect(done).resolves.toMatchObject({ content: [{ type: 'text', text: 'a' }] });
    expect(deltas).toEqual([{ type: 'text', delta: 'a' }]);
  });

  it('rejects with the abort reason, before the call or while streaming', async () => {
    const before = scripted();
    const aborted = new AbortController();
    aborted.abort(new Error('stopped by the student'));
    await expect(streamClaude({}, [], undefined, aborted.signal, before.transport)).rejects.toThrow('stopped by the student');
    expect(before.calls).toHaveLength(0);

    const during = scripted();
    const controller = new AbortController();
    const deltas: StreamDelta[] = [];
    const done = failure(streamClaude({}, [], (d) => deltas.push(d), controller.signal, during.transport));
    during.send(start(0, { type: 'text' }), delta(0, { type: 'text_delta', text: 'a' }));
    const reason = new DOMException('The request was aborted', 'AbortError');
    controller.abort(reason);
    during.send(delta(0, { type: 'text_delta', text: 'b' }), END);
    during.resolveCall(null);
    expect(await done).toBe(reason);
    expect(deltas).toEqual([{ type: 'text', delta: 'a' }]);
    expect(during.closed()).toBe(true);
  });
});
