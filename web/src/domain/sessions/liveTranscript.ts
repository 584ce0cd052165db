// Live transcription for a lecture: the microphone hook over the dictation
// client, the transcript that grows one stamped line per finished segment,
// and the unsaved draft that keeps that transcript when the page closes.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  availability as askAvailability,
  desktopTransport,
  start as startDictation,
  type Availability,
  type DictationHandle,
  type DictationTransport,
  type FailureCode,
  type Segment,
} from '@/domain/ai/dictation/dictationClient';
import { parseJson } from '@/domain/notes/json';
import { platformText } from '@/platform/platformWords';
import { NOT_SAVED, storeText, storedText, withRoom, type TextStorage } from '@/platform/shell/keep';
import { beforeQuit } from '@/platform/shell/quit';
import { wordCount, wordsLabel } from './records';
import { appendLine } from './stamps';

// ---------------------------------------------------------------- texts

const BLOCKED: Partial<Record<Availability, string>> = {
  permission_denied:
    platformText('The mic is off because Tessel is not allowed to use the microphone or speech recognition. Allow both in System Settings, Privacy and Security.'),
  restricted: platformText('The mic is off because speech recognition is restricted on this Mac.'),
  on_device_unavailable:
    platformText('The mic is off because this Mac cannot recognise English speech on the device, and Tessel never sends audio anywhere else to do it.'),
};

const STOPPED: Record<'audio_engine' | 'interrupted' | 'unknown', string> = {
  audio_engine: platformText('The microphone could not be started. Check the input device in System Settings, Sound, then press the mic again.'),
  interrupted: 'Transcription was interrupted. Press the mic to carry on; everything so far is in the transcript.',
  unknown: 'Transcription stopped unexpectedly. Press the mic to carry on; everything so far is in the transcript.',
};

/** Why the microphone is off, or null when it is not blocked. */
export function blockedText(availability: Availability | null): string | null {
  const text = availability === null ? undefined : BLOCKED[availability];
  return text === undefined ? null : platformText(text);
}

/** What a dictation failure tells the student. */
export function failureText(code: FailureCode): string {
  if (code === 'permission_denied' || code === 'on_device_unavailable') return blockedText(code)!;
  return platformText(STOPPED[code as keyof typeof STOPPED] ?? STOPPED.unknown);
}

// ---------------------------------------------------------------- the microphone hook

export type MicState = 'idle' | 'starting' | 'listening';

export interface Microphone {
  /** Null until asked. */
  availability: Availability | null;
  shown: boolean;
  blocked: string | null;
  state: MicState;
  partial: { id: string; text: string } | null;
  error: string | null;
  /** The button's words and title. */
  label: string;
  title: string;
  disabled: boolean;
  start(): Promise<void>;
  stop(): void;
}

export function useMicrophone(onFinal: (text: string) => void, transport: DictationTransport = desktopTransport): Microphone {
  const [availability, setAvailability] = useState<Availability | null>(null);
  const [state, setState] = useState<MicState>('idle');
  const [partial, setPartial] = useState<{ id: string; text: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const handle = useRef<DictationHandle | null>(null);
  const taken = useRef(new Set<string>());
  const stateRef = useRef<MicState>('idle');
  const live = useRef(true);
  const finalRef = useRef(onFinal);
  finalRef.current = onFinal;

  const move = (next: MicState) => {
    stateRef.current = next;
    if (live.current) setState(next);
  };

  const ask = useCallback(() => {
    askAvailability(transport).then(
      (value) => live.current && setAvailability(value),
      () => live.current && setAvailability('not_supported'),
    );
  }, [transport]);

  useEffect(() => {
    live.current = true;
    ask();
    return () => {
      live.current = false;
      // Leaving the page stops the microphone.
      const running = handle.current;
      handle.current = null;
      stateRef.current = 'idle';
      void running?.stop();
    };
  }, [ask]);

  const stop = useCallback(() => {
    const running = handle.current;
    handle.current = null;
    move('idle');
    if (live.current) setPartial(null);
    void running?.stop();
  }, []);

  const onSegment = useCallback((segment: Segment) => {
    if (!segment.final) {
      if (live.current) setPartial({ id: segment.id, text: segment.text });
      return;
    }
    if (taken.current.has(segment.id)) return;
    taken.current.add(segment.id);
    if (live.current) setPartial((p) => (p?.id === segment.id ? null : p));
    if (segment.text.trim() !== '') finalRef.current(segment.text);
  }, []);

  const onError = useCallback(
    (code: FailureCode) => {
      stop();
      if (!live.current) return;
      if (code === 'permission_denied' || code === 'on_device_unavailable') setAvailability(code);
      setError(failureText(code));
    },
    [stop],
  );

  const start = useCallback(async () => {
    if (stateRef.current !== 'idle') return;
    if (live.current) setError(null);
    move('starting');
    try {
      const running = await startDictation({ locale: null, onSegment, onError }, transport);
      if (!live.current || (stateRef.current as MicState) !== 'starting') {
        // The page closed or the student stopped while it was starting.
        void running.stop();
        return;
      }
      handle.current = running;
      move('listening');
    } catch (failure) {
      move('idle');
      if (!live.current) return;
      const message = failure instanceof Error ? failure.message : String(failure);
      setError(`Transcription could not start: ${message}`);
      ask();
    }
  }, [ask, onError, onSegment, transport]);

  const blocked = blockedText(availability);
  const listening = state === 'listening';
  return {
    availability,
    shown: availability !== null && availability !== 'not_supported',
    blocked,
    state,
    partial,
    error,
    label: listening ? 'Stop' : 'Transcribe',
    title: blocked ?? (listening ? 'Stop transcribing' : platformText('Transcribe the lecture on this Mac. Audio is never sent anywhere.')),
    disabled: blocked !== null || state === 'starting',
    start,
    stop,
  };
}

// ---------------------------------------------------------------- unsaved transcript drafts

export const DRAFTS_KEY = 'tessel-transcript-drafts';
/** Typing is held as a draft once it pauses this long. */
export const HOLD_DELAY_MS = 800;

type DraftStorage = TextStorage;

/**
 * A draft as stored: its text, and whether the disk had room for it. A page
 * going away writes its draft at once, before the disk can be asked; on a
 * full disk the web view keeps such a write in memory only, so it reads back
 * fine until the next start and then is gone. Until room is confirmed the
 * draft is stored marked, and no page calls a marked draft held.
 */
export interface Draft {
  text: string;
  held: boolean;
}

type StoredDraft = string | { text: string; held: false };

function defaultStorage(): DraftStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readDrafts(storage: DraftStorage | null): Record<string, StoredDraft> {
  const out: Record<string, StoredDraft> = {};
  let parsed: unknown;
  try {
    const raw = storedText(DRAFTS_KEY, storage);
    if (raw === null) return out;
    parsed = parseJson(raw);
  } catch {
    return out;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return out;
  for (const [key, value] of Object.entries(parsed)) {
    if (typeof value === 'string') out[key] = value;
    else if (typeof value === 'object' && value !== null && typeof (value as { text?: unknown }).text === 'string') out[key] = { text: (value as { text: string }).text, held: false };
  }
  return out;
}

const draftFrom = (stored: StoredDraft | undefined): Draft | null =>
  stored === undefined ? null : typeof stored === 'string' ? { text: stored, held: true } : { text: stored.text, held: false };

/** The draft of a session, and whether it is held (there after a restart), or null. */
export function draftOf(key: string, storage: DraftStorage | null = defaultStorage()): Draft | null {
  return draftFrom(readDrafts(storage)[key]);
}

/** The transcript left in the app for a session and not yet kept, or null. */
export function readDraft(key: string, storage: DraftStorage | null = defaultStorage()): string | null {
  return draftOf(key, storage)?.text ?? null;
}

/**
 * Stores the draft (null lets it go), marked as not held unless `held`.
 * False when local storage did not take it (the stored drafts are then as before).
 */
export function writeDraft(key: string, text: string | null, storage: DraftStorage | null = defaultStorage(), held = true): boolean {
  const drafts = readDrafts(storage);
  if (text === null) {
    if (!(key in drafts)) return true;
    delete drafts[key];
  } else {
    const now = draftFrom(drafts[key]);
    if (now?.text === text && now.held === held) return true;
    drafts[key] = held ? text : { text, held: false };
  }
  return storeText(DRAFTS_KEY, JSON.stringify(drafts), storage);
}

/**
 * Drafts local storage refused outright as their page went away (at its
 * limit), by storage and session: the text is still there when the student comes back
 * while Tessel runs, shown as not held.
 */
const refusedByStorage = new WeakMap<object, Map<string, string>>();
const NO_STORAGE = {};

function refusedIn(storage: DraftStorage | null): Map<string, string> {
  const where = storage ?? NO_STORAGE;
  let refused = refusedByStorage.get(where);
  if (!refused) refusedByStorage.set(where, (refused = new Map()));
  return refused;
}

/** Room enough for the drafts with this text in them. */
const draftsRoom = (text: string, storage: DraftStorage | null) => DRAFTS_KEY.length + (storedText(DRAFTS_KEY, storage)?.length ?? 0) + text.length + 32;

export interface LiveTranscript {
  text: string;
  /** False while the text on screen is not known to be held as a draft: a restart could lose it. */
  held: boolean;
  /** The student's own edit of the field. */
  setText(text: string): void;
  /** Adds one line, as a finished segment does. */
  append(line: string): void;
  /** After Save or Keep: the record now holds this text, so the draft goes. */
  kept(text: string): void;
}

/**
 * The transcript text of a session page. It starts from the unsaved draft
 * when one was left, else from the record; each appended line, a pause in
 * typing and the page's closing hold it as a draft until Save or Keep writes
 * it to the record. A draft local storage would not take (its limit, or a
 * full disk) is reported through `held`, and the text stays on screen.
 */
export function useLiveTranscript(key: string, recordTranscript: string, storage: DraftStorage | null = defaultStorage()): LiveTranscript {
  const [left] = useState((): Draft | null => {
    const refused = refusedIn(storage).get(key);
    return refused === undefined ? draftOf(key, storage) : { text: refused, held: false };
  });
  const [text, setTextState] = useState(left?.text ?? recordTranscript);
  const [held, setHeld] = useState(left?.held ?? true);
  const current = useRef(text);
  const record = useRef(recordTranscript);
  record.current = recordTranscript;
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const live = useRef(true);

  /** Holds the text on screen once the disk has room; says whether it was held. */
  const hold = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    // The text is read again after the check: whatever is on screen by then is what is held.
    void withRoom(draftsRoom(current.current, storage), () => {
      const value = current.current;
      return writeDraft(key, value === record.current ? null : value, storage);
    }).then((ok) => {
      if (ok) refusedIn(storage).delete(key);
      if (live.current) setHeld(ok);
    });
  }, [key, storage]);

  /**
   * For a page going away: stores the text on screen at once, marked as not
   * held, so that it is still there when the student comes back. Then, once
   * the disk confirms room, the same draft is stored as held, unless a page
   * opened since has stored another.
   */
  const holdNow = useCallback((): Promise<boolean> => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const value = current.current === record.current ? null : current.current;
    const stored = draftOf(key, storage);
    refusedIn(storage).delete(key);
    if (value === null || (stored?.held && stored.text === value)) return Promise.resolve(writeDraft(key, value, storage));
    if (!writeDraft(key, value, storage, false)) {
      refusedIn(storage).set(key, value);
      return Promise.resolve(false);
    }
    return withRoom(draftsRoom(value, storage), () => {
      const now = draftOf(key, storage);
      return now !== null && now.text === value && (now.held || writeDraft(key, value, storage));
    });
  }, [key, storage]);

  // A draft left unconfirmed by a page that went away is asked about again.
  useEffect(() => {
    if (left && !left.held) hold();
  }, [left, hold]);

  const setText = useCallback(
    (value: string) => {
      current.current = value;
      setTextState(value);
      clearTimeout(timer.current);
      timer.current = setTimeout(hold, HOLD_DELAY_MS);
    },
    [hold],
  );

  const append = useCallback(
    (line: string) => {
      const next = appendLine(current.current, line);
      current.current = next;
      setTextState(next);
      hold();
    },
    [hold],
  );

  const kept = useCallback(
    (value: string) => {
      record.current = value;
      if (current.current !== value) return hold();
      refusedIn(storage).delete(key);
      clearTimeout(timer.current);
      timer.current = undefined;
      setHeld(writeDraft(key, null, storage));
    },
    [key, storage, hold],
  );

  useEffect(() => {
    live.current = true;
    const onHide = () => void holdNow();
    window.addEventListener('pagehide', onHide);
    const stopQuit = beforeQuit(holdNow);
    return () => {
      live.current = false;
      window.removeEventListener('pagehide', onHide);
      stopQuit();
      void holdNow();
    };
  }, [holdNow]);

  return { text, held, setText, append, kept };
}

// ---------------------------------------------------------------- the transcript section's words

export interface SectionFacts {
  listening: boolean;
  text: string;
  filed: boolean;
  micUsable: boolean;
  /** False when the text could not be held as a draft. */
  held?: boolean;
}

export function transcriptSummary({ listening, text, filed, micUsable, held = true }: SectionFacts): string {
  const words = wordCount(text);
  if (listening) return platformText(`Listening on this Mac. ${wordsLabel(words)} so far.`);
  if (words > 0 && !held) return `${wordsLabel(words)}. ${NOT_SAVED}`;
  if (words > 0) return `${wordsLabel(words)}, ${filed ? 'in transcript.md' : 'held in the app until you save'}`;
  return micUsable ? 'Empty. Press Transcribe, or open this to paste one in.' : 'Empty. Open this to paste one in.';
}

/** The status beside Keep and Discard, or null. */
export function keepStatus(text: string, recordTranscript: string, filed: boolean, held = true): string | null {
  if (text === recordTranscript && filed) return 'Kept in transcript.md';
  if (text.trim() !== '') return held ? 'Held in the app until you keep it' : NOT_SAVED;
  if (recordTranscript.trim() !== '') return 'Emptied. Save replaces transcript.md.';
  return null;
}
