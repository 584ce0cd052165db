// The page's side of "claude_stream": sends one request through the native
// relay, folds the relayed events into the finished message and reports text,
// thinking and citations while they stream. Settles exactly once.
import { Channel, invoke } from '@/platform/shell/core';
import { ClaudeApiError, statusOfErrorType } from './errors';

export const UNREACHABLE = "Couldn't reach the Claude API";
/** How long a returned command may leave the stream unfinished. */
export const GRACE_MS = 1000;

export type ContentBlock = { type: string; [key: string]: unknown };

export type StreamDelta =
  | { type: 'text'; delta: string }
  | { type: 'thinking'; delta: string }
  | { type: 'citation'; citation: Record<string, unknown> }
  | { type: 'block_end' };

export interface StreamResult {
  content: ContentBlock[];
  stop_reason: string | null;
  model: string | null;
}

/** The message shape the relay sends on its channel. */
export interface ClaudeEvent {
  event: string;
  data?: unknown;
}

/**
 * How the client reaches the relay. The desktop transport uses the shell's
 * channel and invoke; tests hand in a scripted one.
 */
export interface StreamTransport {
  /** Opens a channel; `handle` travels as the "onEvent" argument. */
  open(onMessage: (message: unknown) => void): { handle: unknown; close(): void };
  invoke(command: 'claude_stream', args: { body: Record<string, unknown>; betas: string[]; onEvent: unknown }): Promise<unknown>;
}

export const desktopTransport: StreamTransport = {
  open(onMessage) {
    const channel = new Channel<unknown>(onMessage);
    return { handle: channel, close: () => channel.close() };
  },
  invoke: (command, args) => invoke(command, args),
};

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function blockIndex(data: Json): number | undefined {
  const index = data.index;
  return typeof index === 'number' && Number.isInteger(index) && index >= 0 ? index : undefined;
}

/** Folds the API's stream events into content blocks, model and stop reason. */
export class StreamAccumulator {
  private readonly blocks = new Map<number, ContentBlock>();
  private readonly partialInput = new Map<number, string>();
  private model: string | null = null;
  private stopReason: string | null = null;

  constructor(private readonly onDelta: (delta: StreamDelta) => void = () => {}) {}

  apply(event: string, raw: unknown): void {
    const data = isObject(raw) ? raw : {};
    switch (event) {
      case 'message_start': {
        const message = data.message;
        if (isObject(message) && typeof message.model === 'string') this.model = message.model;
        return;
      }
      case 'content_block_start': {
        const index = blockIndex(data);
        if (index === undefined) return;
        const source = isObject(data.content_block) ? data.content_block : {};
        const block: ContentBlock = { ...source, type: typeof source.type === 'string' ? source.type : 'text' };
        if (block.type === 'text' && typeof block.text !== 'string') block.text = '';
        if (block.type === 'thinking' && typeof block.thinking !== 'string') block.thinking = '';
        this.blocks.set(index, block);
        if (block.type === 'tool_use') this.partialInput.set(index, '');
        return;
      }
      case 'content_block_delta':
        this.delta(data);
        return;
      case 'content_block_stop': {
        const index = blockIndex(data);
        if (index === undefined) return;
        const block = this.blocks.get(index);
        if (!block) return;
        if (block.type === 'tool_use') {
          const partial = (this.partialInput.get(index) ?? '').trim();
          if (partial !== '') block.input = JSON.parse(partial) as unknown;
          else if (block.input === undefined) block.input = {};
          this.partialInput.delete(index);
        } else if (block.type === 'text') {
          this.onDelta({ type: 'block_end' });
        }
        return;
      }
      case 'message_delta': {
        const delta = data.delta;
        if (isObject(delta) && typeof delta.stop_reason === 'string') this.stopReason = delta.stop_reason;
        return;
      }
      case 'error': {
        const error = isObject(data.error) ? data.error : {};
        const type = typeof error.type === 'string' ? error.type : 'api_error';
        const message = typeof error.message === 'string' ? error.message : `Claude API error (${type})`;
        throw new ClaudeApiError(message, statusOfErrorType(type));
      }
      default:
        return;
    }
  }

  private delta(data: Json): void {
    const index = blockIndex(data);
    if (index === undefined) return;
    const delta = isObject(data.delta) ? data.delta : {};
    let block = this.blocks.get(index);
    if (!block) {
      if (delta.type === 'text_delta') block = { type: 'text', text: '' };
      else if (delta.type === 'thinking_delta') block = { type: 'thinking', thinking: '' };
      else return;
      this.blocks.set(index, block);
    }
    switch (delta.type) {
      case 'text_delta': {
        const piece = text(delta.text);
        block.text = text(block.text) + piece;
        if (piece !== '') this.onDelta({ type: 'text', delta: piece });
        return;
      }
      case 'thinking_delta': {
        const piece = text(delta.thinking);
        block.thinking = text(block.thinking) + piece;
        if (piece !== '') this.onDelta({ type: 'thinking', delta: piece });
        return;
      }
      case 'citations_delta': {
        const citation = delta.citation;
        if (!isObject(citation)) return;
        const list = Array.isArray(block.citations) ? (block.citations as unknown[]) : [];
        list.push(citation);
        block.citations = list;
        this.onDelta({ type: 'citation', citation });
        return;
      }
      case 'signature_delta':
        block.signature = text(delta.signature);
        return;
      case 'input_json_delta':
        this.partialInput.set(index, (this.partialInput.get(index) ?? '') + text(delta.partial_json));
        return;
      default:
        return;
    }
  }

  finish(): StreamResult {
    const content: ContentBlock[] = [];
    for (const index of [...this.blocks.keys()].sort((a, b) => a - b)) {
      const block = this.blocks.get(index) as ContentBlock;
      switch (block.type) {
        case 'text':
          content.push({ type: 'text', text: text(block.text) });
          break;
        case 'thinking': {
          const out: ContentBlock = { type: 'thinking', thinking: text(block.thinking) };
          if (typeof block.signature === 'string') out.signature = block.signature;
          content.push(out);
          break;
        }
        case 'redacted_thinking':
          content.push({ type: 'redacted_thinking', data: block.data });
          break;
        case 'tool_use':
          content.push({ type: 'tool_use', id: block.id, name: block.name, input: block.input ?? {} });
          break;
        default:
          content.push(block);
      }
    }
    return { content, stop_reason: this.stopReason, model: this.model };
  }
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The request was aborted', 'AbortError');
}

/**
 * Sends one Messages API request body through the relay and resolves with the
 * finished message. Failures reported by the API or the relay reject with a
 * `ClaudeApiError`; an abort rejects with the signal's reason.
 */
export function streamClaude(
  body: Record<string, unknown>,
  betas: string[],
  onDelta: (delta: StreamDelta) => void = () => {},
  signal?: AbortSignal,
  transport: StreamTransport = desktopTransport,
): Promise<StreamResult> {
  if (signal?.aborted) return Promise.reject(abortReason(signal));

  return new Promise<StreamResult>((resolve, reject) => {
    const accumulator = new StreamAccumulator(onDelta);
    let settled = false;
    let graceTimer: ReturnType<typeof setTimeout> | undefined;
    let channel: { handle: unknown; close(): void } | undefined;

    const onAbort = () => settle(() => reject(abortReason(signal as AbortSignal)));
    function settle(finish: () => void): void {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      if (graceTimer !== undefined) clearTimeout(graceTimer);
      // Later sends from the relay fail quietly on its side.
      channel?.close();
      finish();
    }

    const onMessage = (message: unknown) => {
      if (settled || !isObject(message)) return;
      const event = message.event;
      if (event === '__end') {
        let result: StreamResult;
        try {
          result = accumulator.finish();
        } catch (error) {
          settle(() => reject(error));
          return;
        }
        settle(() => resolve(result));
      } else if (event === '__error') {
        const data = isObject(message.data) ? message.data : {};
        const text = typeof data.message === 'string' ? data.message : UNREACHABLE;
        const status = typeof data.status === 'number' ? data.status : 0;
        const code = typeof data.code === 'string' ? data.code : undefined;
        settle(() => reject(new ClaudeApiError(text, status, code)));
      } else {
        try {
          accumulator.apply(typeof event === 'string' ? event : '', message.data);
        } catch (error) {
          settle(() => reject(error));
        }
      }
    };

    signal?.addEventListener('abort', onAbort, { once: true });
    channel = transport.open(onMessage);

    let call: Promise<unknown>;
    try {
      call = transport.invoke('claude_stream', { body, betas, onEvent: channel.handle });
    } catch (error) {
      call = Promise.reject(error);
    }
    call.then(
      () => {
        if (settled) return;
        // The relay sends its last event before its call resolves; allow the
        // page's message queue a moment to deliver it.
        graceTimer = setTimeout(() => settle(() => reject(new ClaudeApiError(UNREACHABLE, 0))), GRACE_MS);
      },
      (error: unknown) => settle(() => reject(error)),
    );
  });
}
