// The page's side of on-device dictation: asks whether it is available,
// starts a native session with a channel, folds the streamed segments into a
// stable list, reports failures by code and stops the session. Audio never
// leaves the machine; the native half recognises it there.
import { Channel, invoke, isDesktop } from '@/platform/shell/core';
import { platformText } from '@/platform/platformWords';
import { reportTo } from '@/platform/shell/report';

export type Availability =
  | 'available'
  | 'not_supported'
  | 'on_device_unavailable'
  | 'permission_denied'
  | 'permission_undetermined'
  | 'restricted';

export type FailureCode = 'permission_denied' | 'on_device_unavailable' | 'audio_engine' | 'interrupted' | 'unknown';

export interface Segment {
  id: string;
  text: string;
  final: boolean;
  startedAt: number;
  endedAt?: number;
}

/** How long a stop waits for the session's "ended" message. */
export const STOP_GRACE_MS = 3000;

const AVAILABILITIES: readonly Availability[] = [
  'available',
  'not_supported',
  'on_device_unavailable',
  'permission_denied',
  'permission_undetermined',
  'restricted',
];
const FAILURES: readonly FailureCode[] = ['permission_denied', 'on_device_unavailable', 'audio_engine', 'interrupted', 'unknown'];

export function readAvailability(value: unknown): Availability {
  return AVAILABILITIES.includes(value as Availability) ? (value as Availability) : 'not_supported';
}

export function readFailure(value: unknown): FailureCode {
  return FAILURES.includes(value as FailureCode) ? (value as FailureCode) : 'unknown';
}

const AVAILABILITY_TEXT: Partial<Record<Availability, string>> = {
  on_device_unavailable:
    platformText('This Mac cannot transcribe English on its own, and Tessel never sends audio anywhere. Turning on Dictation in System Settings, Keyboard may add it.'),
  permission_denied:
    platformText('Tessel is not allowed to use the microphone or speech recognition. Turn both on in System Settings, Privacy and Security.'),
  permission_undetermined: platformText('macOS will ask for the microphone and speech recognition the first time you press the mic.'),
  restricted: platformText('This Mac does not allow speech recognition or the microphone, so transcription is off.'),
};

const FAILURE_TEXT: Record<FailureCode, string> = {
  permission_denied: AVAILABILITY_TEXT.permission_denied!,
  on_device_unavailable: AVAILABILITY_TEXT.on_device_unavailable!,
  audio_engine: 'The microphone could not be opened. Check that an input is connected and try again.',
  interrupted: 'Transcription stopped because the microphone changed or something else started listening.',
  unknown: 'Transcription stopped unexpectedly. Press the mic to start again.',
};

/** What to tell the student about an availability; none when there is nothing to say. */
export function availabilityMessage(availability: Availability): string | null {
  const text = AVAILABILITY_TEXT[availability];
  return text === undefined ? null : platformText(text);
}

export function failureMessage(code: FailureCode): string {
  return platformText(FAILURE_TEXT[code]);
}

/** A failed start: the code and the sentence for it. */
export class SpeechStartError extends Error {
  readonly code: FailureCode;
  constructor(code: FailureCode) {
    super(failureMessage(code));
    this.name = 'SpeechStartError';
    this.code = code;
  }
}

/**
 * Folds segments into a stable list: a final segment never changes again, a
 * blank final is dropped, a repeated partial says nothing new. New ids keep
 * the order in which they were first seen.
 */
export class SegmentFolder {
  private readonly byId = new Map<string, Segment>();

  /** The stored copy when the segment changed the list, else null. */
  fold(segment: Segment): Segment | null {
    const known = this.byId.get(segment.id);
    if (known?.final) return null;
    if (segment.final && segment.text.trim() === '') return null;
    if (known && !segment.final && known.text === segment.text) return null;
    const stored: Segment = { id: segment.id, text: segment.text, final: segment.final, startedAt: segment.startedAt };
    if (segment.endedAt !== undefined) stored.endedAt = segment.endedAt;
    this.byId.set(segment.id, stored);
    return { ...stored };
  }

  list(): Segment[] {
    return [...this.byId.values()].map((s) => ({ ...s }));
  }
}

/** How the client reaches the native session; tests hand in a scripted one. */
export interface DictationTransport {
  available(): boolean;
  open(onMessage: (message: unknown) => void): { handle: unknown; close(): void };
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export const desktopTransport: DictationTransport = {
  available: () => isDesktop(),
  open(onMessage) {
    const channel = new Channel<unknown>(onMessage);
    return { handle: channel, close: () => channel.close() };
  },
  invoke: (command, args) => invoke(command, args),
};

/** Whether dictation can run here; "not_supported" outside the app or when the command fails. */
export async function availability(transport: DictationTransport = desktopTransport): Promise<Availability> {
  if (!transport.available()) return 'not_supported';
  try {
    return readAvailability(await transport.invoke('speech_availability', {}));
  } catch {
    return 'not_supported';
  }
}

export interface StartOptions {
  locale?: string | null;
  onSegment?: (segment: Segment) => void;
  onError?: (code: FailureCode) => void;
}

export interface DictationHandle {
  /** The session's id, as the native half reported it. */
  readonly session: number;
  /** Every segment so far, in first-seen order. */
  segments(): Segment[];
  /** Stops once; waits for the session's end for at most STOP_GRACE_MS. */
  stop(): Promise<void>;
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Starts a dictation session; throws a SpeechStartError when it cannot. */
export async function start(options: StartOptions = {}, transport: DictationTransport = desktopTransport): Promise<DictationHandle> {
  if (!transport.available()) throw new SpeechStartError('on_device_unavailable');
  const folder = new SegmentFolder();
  let over = false;
  let erred = false;
  let releaseStop: (() => void) | null = null;

  const onMessage = (message: unknown) => {
    if (over || !isObject(message)) return;
    if (message.kind === 'segment') {
      if (typeof message.id !== 'string' || typeof message.text !== 'string') return;
      const segment: Segment = {
        id: message.id,
        text: message.text,
        final: message.final === true,
        startedAt: typeof message.startedAt === 'number' ? message.startedAt : 0,
      };
      if (typeof message.endedAt === 'number') segment.endedAt = message.endedAt;
      const changed = folder.fold(segment);
      if (changed) options.onSegment?.(changed);
    } else if (message.kind === 'error') {
      if (erred) return;
      erred = true;
      options.onError?.(readFailure(message.error));
    } else if (message.kind === 'ended') {
      over = true;
      channel.close();
      releaseStop?.();
    }
  };
  const channel = transport.open(onMessage);

  let started: unknown;
  try {
    started = await transport.invoke('speech_start', { locale: options.locale ?? null, onEvent: channel.handle });
  } catch (rejection) {
    over = true;
    channel.close();
    throw new SpeechStartError(readFailure(rejection));
  }
  const session = isObject(started) && typeof started.session === 'number' ? started.session : 0;

  let stopping: Promise<void> | null = null;
  const stop = (): Promise<void> => {
    if (stopping) return stopping;
    if (typeof window !== 'undefined') window.removeEventListener('pagehide', onPageHide);
    stopping = (async () => {
      if (over) return;
      const ended = new Promise<void>((resolve) => {
        releaseStop = resolve;
      });
      transport.invoke('speech_stop', { session }).catch(reportTo('stopping dictation'));
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([ended, new Promise<void>((resolve) => (timer = setTimeout(resolve, STOP_GRACE_MS)))]);
      clearTimeout(timer);
      over = true;
      channel.close();
    })();
    return stopping;
  };
  // Leaving the page stops the microphone too.
  const onPageHide = () => {
    void stop();
  };
  if (typeof window !== 'undefined') window.addEventListener('pagehide', onPageHide);

  return { session, segments: () => folder.list(), stop };
}
