// The page's side of the bridge to the native half. Calls go out through the
// script message handler "tessel"; replies, channel messages and events come
// back through window.__tessel.receive, which the native half calls.

type Wire = { ok: unknown } | { bytes: string } | { err: string };

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface Incoming {
  kind: 'channel' | 'event';
  id?: number;
  message?: unknown;
  event?: string;
  payload?: unknown;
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

/**
 * Calls a native command. Resolves with its JSON value (or an ArrayBuffer for
 * raw bytes); rejects with the native error sentence itself, a plain string.
 */
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const h = handler();
  if (!h) throw `${name} is only available in the Tessel desktop app`;
  const raw = await h.postMessage(JSON.stringify({ name, args: args === undefined ? undefined : JSON.stringify(args), id: nextCallId++ }));
  let wire: Wire;
  try {
    wire = JSON.parse(String(raw)) as Wire;
  } catch {
    throw 'The desktop app sent a reply the page could not read.';
  }
  if ('err' in wire) throw wire.err;
  if ('bytes' in wire) return decodeBase64(wire.bytes) as T;
  return wire.ok as T;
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
  if (message.kind === 'channel' && typeof message.id === 'number') {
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
