// Where the class timetable is kept. Inside the desktop app it has a file of
// its own in the app-data folder, written whole and atomically by the native
// side off the window's thread. The file keeps the calendar text the classes
// were read from and the zone it was read in, and is read again on the
// calendar reader's thread at start, so the page never works through a
// million classes to show the first one.
// Outside the app (a plain browser, unit tests) local storage is all there is.
import { reasonText } from '@/domain/calendars/errors';
import { readStoredOffThread } from '@/domain/calendars/readOffThread';
import { readTimetable, type Timetable } from '@/domain/calendars/timetable';
import { timetableFileText } from '@/domain/calendars/timetableFile';
import { invoke } from '@/platform/shell/core';
import { reportError } from '@/platform/shell/report';
import { load, type Store } from '@/platform/shell/store';
import { KEYS, hasStoredTimetable, readStoredTimetable, writeKey } from './storage';

/** The store file an older version kept the timetable in, read once to move it. */
export const TIMETABLE_FILE = 'timetable.json';
const KEY = 'timetable';
const isPieceKey = (key: string) => /^timetable\/\d+$/.test(key);
/** Characters one call to the native side carries, so that no call is a long task on either side. */
export const CHUNK = 1 << 20;

/** Lets the page draw between pieces. */
const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface TimetableKeeper {
  /** The kept timetable; null when there is none. */
  read(): Promise<Timetable | null>;
  /** The kept timetable at once, for a keeper that has it at hand (local storage); absent where it takes a read. */
  atHand?(): Timetable | null;
  /** Keeps the record (null: no timetable); rejects with a sentence when it did not land, and the old one stays. */
  write(record: Timetable | null): Promise<void>;
}

/** A timetable that could not be kept: not a calendar problem, so no calendar advice goes with it. */
export class TimetableNotSaved extends Error {
  constructor(reason?: string) {
    const why = reason?.trim().replace(/[.\s]+$/, '');
    super(`The timetable could not be saved, so the one you had is kept${why ? ` (${why})` : ''}.`);
    this.name = 'TimetableNotSaved';
  }
}

export const localTimetable: TimetableKeeper = {
  read: async () => readStoredTimetable(),
  atHand: () => readStoredTimetable(),
  write: async (record) => {
    if (!writeKey(KEYS.timetable, record)) throw new TimetableNotSaved();
  },
};

/** The file's text, and which file, as saved, it is the text of (when known). */
export interface KeptText {
  text: string;
  version?: string;
}

/** The window event a subscription refresh sends once it has had its turn. */
export const TIMETABLE_REFRESHED = 'tessel:timetable-refreshed';

/**
 * What became of a refresh of the subscribed timetable: "kept" (the copy is
 * shown, and written when it changed), "set aside" (the student changed the
 * timetable meanwhile, and theirs stays) or "failed". Sent as a window event,
 * so that whoever follows the timetable learns that the refresh has ended and
 * need not wait for a write that will never come.
 */
export function announceRefresh(outcome: 'kept' | 'set aside' | 'failed', target: EventTarget | undefined = typeof window === 'undefined' ? undefined : window): void {
  target?.dispatchEvent(new CustomEvent(TIMETABLE_REFRESHED, { detail: { outcome } }));
}

/** The timetable's own file, as the native side reads and writes it. */
export interface TimetableFile {
  /** The file's text; null when there is no file. */
  read(): Promise<KeptText | null>;
  /**
   * Replaces the file's text whole; rejects with the native sentence. Given
   * the version a read gave, it replaces only that file, and rejects when
   * the file was saved again (or removed) since.
   */
  write(text: string, over?: string): Promise<void>;
}

/** Times a read starts again when the file is replaced while it is read, before it gives up. */
export const READ_TRIES = 5;
export const KEPT_CHANGING = 'The timetable file kept changing while it was read.';

interface FilePiece {
  text: string;
  next: number | null;
  /** Which file, as saved, the piece is of: a save replaces the file with another. */
  version: string;
}

/** The file through the shell, in pieces of at most CHUNK characters each way. */
export const shellTimetableFile: TimetableFile = {
  read: async () => {
    // Each piece is read afresh, and a save (a page loaded again while the
    // one before was still saving) may replace the file between two: every
    // piece after the first must be of the first one's file, else the read
    // starts again, so one file's head never meets another's tail.
    for (let attempt = 0; attempt < READ_TRIES; attempt += 1) {
      const parts: string[] = [];
      let offset = 0;
      let version: string | undefined;
      for (;;) {
        const piece = await invoke<FilePiece | { changed: true } | null>('plugin:timetable|read', { offset, ...(version !== undefined ? { version } : {}) });
        if (piece === null) {
          if (offset === 0) return null;
          break;
        }
        if ('changed' in piece) break;
        parts.push(piece.text);
        version ??= piece.version;
        if (piece.next === null) return { text: parts.join(''), version };
        offset = piece.next;
      }
    }
    throw new Error(KEPT_CHANGING);
  },
  write: async (text, over) => {
    for (let from = 0, first = true; first || from < text.length; first = false) {
      let to = Math.min(text.length, from + CHUNK);
      // Never half a surrogate pair: each piece is text of its own.
      const last = text.charCodeAt(to - 1);
      if (to < text.length && last >= 0xd800 && last <= 0xdbff) to -= 1;
      await invoke('plugin:timetable|write', { text: text.slice(from, to), first, last: to >= text.length, ...(first && over !== undefined ? { version: over } : {}) });
      from = to;
    }
  },
};

/** The text of the file for a record; null is "no timetable", kept so that an older copy does not come back. */
function fileText(record: Timetable | null): string {
  if (record === null) return JSON.stringify({ format: 1, none: true });
  return timetableFileText({
    source: record.source,
    dropped: record.dropped ?? 0,
    ...(record.calendar !== undefined ? { calendar: record.calendar, zone: record.zone } : { events: record.events.all() }),
  });
}

/** The events of a record an older version kept in the store file, with its pieces joined back in; null when not whole. */
async function gather(store: Store, value: unknown): Promise<unknown> {
  const head = value as { events?: unknown; pieces?: unknown } | null;
  if (typeof head !== 'object' || head === null || !Array.isArray(head.events) || typeof head.pieces !== 'number') return value;
  const events = head.events.slice();
  for (let n = 1; n < head.pieces; n += 1) {
    const piece = await store.get<unknown>(`${KEY}/${n}`);
    // A piece missing or not a list: the timetable is not whole, so none of it is trusted.
    if (!Array.isArray(piece)) return null;
    for (const e of piece) events.push(e);
    await turn();
  }
  const { pieces: _pieces, ...record } = head;
  return { ...record, events };
}

/**
 * The keeper over the timetable's file. Reads and writes run one after
 * another, so saves land in the order they were asked for. When there is no
 * file yet, the first read moves a timetable an older version left in the
 * store file or in local storage into it, once, and forgets the old copy only
 * after the new one is kept.
 */
export function fileTimetable(file: TimetableFile = shellTimetableFile, open: () => Promise<Store> = () => load(TIMETABLE_FILE)): TimetableKeeper {
  let queue: Promise<unknown> = Promise.resolve();
  const serial = <T>(job: () => Promise<T>): Promise<T> => {
    const run = queue.then(job, job);
    queue = run.catch(() => undefined);
    return run;
  };

  /** The record, and the zone a calendar kept without one was just read in. */
  const fromText = async (text: string): Promise<{ record: Timetable | null; readIn?: string }> => {
    if (/^\{"format":1,"none":true\}\s*$/.test(text)) return { record: null };
    const { classes, dropped, stored, readIn } = await readStoredOffThread(text);
    return {
      record: {
        events: classes,
        source: stored.source,
        ...(dropped > 0 ? { dropped } : {}),
        ...(stored.calendar !== undefined ? { calendar: stored.calendar } : {}),
        ...(stored.zone !== undefined ? { zone: stored.zone } : {}),
      },
      ...(readIn !== undefined ? { readIn } : {}),
    };
  };

  /**
   * A calendar kept before the zone was: its local times were just read on
   * the clock of the zone it names (this machine's when it names none), so
   * that zone is written beside it, and a start in another zone later finds
   * every class at the instant it has now. Only the file just read is
   * replaced, never a save made since.
   */
  const withZone = async ({ record, readIn: zone }: { record: Timetable | null; readIn?: string }, version: string | undefined): Promise<Timetable | null> => {
    if (record?.calendar === undefined || record.zone !== undefined || !zone) return record;
    const zoned = { ...record, zone };
    try {
      await file.write(fileText(zoned), version);
    } catch (error) {
      // Left as it was; the next start writes it.
      reportError("keeping the timetable's time zone", error);
    }
    return zoned;
  };

  /** A timetable the store file of an older version holds: the record (null when removed), or undefined for none. */
  const olderStore = async (): Promise<{ store: Store; record: Timetable | null; whole: boolean } | undefined> => {
    let store: Store;
    try {
      store = await open();
    } catch {
      return undefined;
    }
    const value = await store.get<unknown>(KEY);
    if (value === undefined) return undefined;
    const record = value === null ? null : readTimetable(await gather(store, value));
    // A copy not whole (a piece gone) is left where it is, not moved as no timetable.
    return { store, record, whole: value === null || record !== null };
  };

  const forgetStore = async (store: Store) => {
    for (const key of await store.keys()) if (key === KEY || isPieceKey(key)) await store.delete(key);
    await store.save();
  };

  return {
    read: () =>
      serial(async () => {
        const kept = await file.read();
        if (kept !== null) {
          if (hasStoredTimetable()) writeKey(KEYS.timetable, null);
          return withZone(await fromText(kept.text), kept.version);
        }
        const older = await olderStore();
        if (older && !older.whole) return null;
        const record = older ? older.record : readStoredTimetable();
        if (!older && record === null) return null;
        try {
          await file.write(fileText(record));
        } catch (error) {
          // Kept where it was; the move is tried again at the next start.
          reportError('moving the timetable to its file', error);
          return record;
        }
        if (older) await forgetStore(older.store).catch((error: unknown) => reportError('forgetting the moved timetable', error));
        if (hasStoredTimetable()) writeKey(KEYS.timetable, null);
        return record;
      }),
    write: (record) =>
      serial(async () => {
        try {
          await file.write(fileText(record));
        } catch (error) {
          throw new TimetableNotSaved(reasonText(error));
        }
      }),
  };
}
