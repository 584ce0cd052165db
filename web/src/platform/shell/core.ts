// The page's side of the bridge to the native half. Calls go out through the
// script message handler "tessel". A call settled while the native half reads
// it is answered at once; any other is answered with a receipt, and its result
// comes later through window.__tessel.receive, which the native half calls for
// channel messages and events too.

type Answer = { ok: unknown } | { bytes: string } | { err: string };
type Wire = Answer | { later: true };

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface Incoming {
  kind: 'channel' | 'event' | 'reply';
  id?: number;
  message?: unknown;
  event?: string;
  payload?: unknown;
  page?: string;
  reply?: Answer;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __tessel?: {
      receive(message: Incoming): void;
      hasChannel(id: number): boolean;
      invoke: typeof invoke;
      Channel: typeof Channel;
    };
  }
}

function handler(): MessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.tessel;
}

/** True when the page runs inside the Tessel desktop shell. */
export function isDesktop(): boolean {
  return handler() !== undefined;
}

function decodeBase64(text: string): ArrayBuffer {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
  return bytes.buffer;
}

let nextCallId = 1;

// An escaped surrogate. JSON.stringify writes a surrogate as an escape only
// when it is lone (a whole pair goes out as it is), and in lower case; it is
// an escape when the backslashes before its own are even in number, else
// the text of one.
const SURROGATE_ESCAPE = /\\ud[89a-f][0-9a-f]{2}/g;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * JSON text as the native half reads it: every lone surrogate (half of a
 * character, as a cut or pasted text can hold) becomes U+FFFD. JSON.stringify
 * writes one as an escape, which the native reader refuses, and with it the
 * whole call, so one stray half in a note would stop every call carrying it.
 */
export function wellFormedJson(text: string): string {
  const escaped = text.includes('\\ud')
    ? text.replace(SURROGATE_ESCAPE, (match: string, at: number) => {
        // The run of backslashes before a match ends at it, so each is counted once.
        let before = 0;
        while (at - before > 0 && text.charCodeAt(at - before - 1) === 92) before += 1;
        return before % 2 === 0 ? '\\ufffd' : match;
      })
    : text;
  // A raw half is taken too, should an engine's JSON.stringify leave one.
  const raw = escaped as string & { toWellFormed?: () => string };
  return typeof raw.toWellFormed === 'function' ? raw.toWellFormed() : escaped.replace(LONE_SURROGATE, '\uFFFD');
}

/**
 * Names this document in every call. Call ids start again at 1 after a
 * reload, so a late answer is taken only when it names this document too.
 */
const pageId: string =
  typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

/** Calls answered with a receipt, waiting for their late answer, by call id. */
const waiting = new Map<number, (answer: Answer) => void>();

const UNREADABLE = 'The desktop app sent a reply the page could not read.';

/**
 * Calls a native command. Resolves with its JSON value (or an ArrayBuffer for
 * raw bytes); rejects with the native error sentence itself, a plain string.
 */
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const h = handler();
  if (!h) throw `${name} is only available in the Tessel desktop app`;
  const id = nextCallId++;
  // Listening before the call goes out, so an answer can never arrive unheard.
  const late = new Promise<Answer>((resolve) => waiting.set(id, resolve));
  let answer: Answer;
  try {
    const raw = await h.postMessage(JSON.stringify({ name, args: args === undefined ? undefined : wellFormedJson(JSON.stringify(args)), id, page: pageId }));
    let wire: Wire;
    try {
      wire = JSON.parse(String(raw)) as Wire;
    } catch {
      throw UNREADABLE;
    }
    if (wire === null || typeof wire !== 'object') throw UNREADABLE;
    answer = 'later' in wire ? await late : wire;
  } finally {
    waiting.delete(id);
  }
  if (answer === null || typeof answer !== 'object') throw UNREADABLE;
  if ('err' in answer) throw answer.err;
  if ('bytes' in answer) return decodeBase64(answer.bytes) as T;
  return answer.ok as T;
}

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/** A stream of messages from a native command, passed to it as an argument. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery; later native sends fail so the native side can stop. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

type Listener = (event: ShellEvent<unknown>) => void;
const listeners = new Map<string, Set<Listener>>();

/** Listens for a named event; resolves to the function that stops listening. */
export async function listen<T>(event: string, fn: (event: ShellEvent<T>) => void): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const wrapped = fn as Listener;
  set.add(wrapped);
  return () => {
    listeners.get(event)?.delete(wrapped);
  };
}

/** Sends an event to every window, this one included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with this label. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

function receive(message: Incoming): void {
  if (message.kind === 'reply') {
    if (message.page === pageId && typeof message.id === 'number' && message.reply !== undefined) waiting.get(message.id)?.(message.reply);
  } else if (message.kind === 'channel' && typeof message.id === 'number') {
    channels.get(message.id)?.onmessage(message.message);
  } else if (message.kind === 'event' && typeof message.event === 'string') {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error('[Tessel] event listener failed', error);
      }
    }
  }
}

/** Whether the channel with this id still listens; the native side asks before sending. */
function hasChannel(id: number): boolean {
  return channels.has(id);
}

if (typeof window !== 'undefined') {
  // The receiver the native half calls; invoke and Channel sit beside it so a
  // driven session can exercise the same code the pages use.
  window.__tessel = Object.assign(window.__tessel ?? {}, { receive, hasChannel, invoke, Channel });
}
