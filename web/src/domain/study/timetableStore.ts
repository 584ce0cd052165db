// Where the class timetable is kept. A timetable export can run to tens of
// thousands of classes, past what the web view's local storage holds, so
// inside the desktop app it lives in a store file of the app-data folder,
// saved whole and atomically by the native side. Outside the app (a plain
// browser, unit tests) local storage is all there is.
import { reasonText } from '@/domain/calendars/errors';
import { readTimetable, type Timetable } from '@/domain/calendars/timetable';
import { reportError } from '@/platform/shell/report';
import { load, type Store } from '@/platform/shell/store';
import { KEYS, hasStoredTimetable, readStoredTimetable, writeKey } from './storage';

export const TIMETABLE_FILE = 'timetable.json';
const KEY = 'timetable';
/**
 * Events a store call carries: each call is turned into text and back in one
 * task of the page, so a timetable of a million classes goes over in pieces,
 * the first in the record itself and the rest under numbered keys.
 */
export const PIECE = 5_000;
const pieceKey = (n: number) => `${KEY}/${n}`;
const isPieceKey = (key: string) => /^timetable\/\d+$/.test(key);

/** Lets the page draw between pieces. */
const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface Head {
  events: unknown[];
  /** How many pieces the events are kept in, the record's own included; absent for one. */
  pieces?: number;
}

/** The stored value with its pieces' events joined back into it. */
async function gather(store: Store, value: unknown): Promise<unknown> {
  const head = value as Head | null;
  if (typeof head !== 'object' || head === null || !Array.isArray(head.events) || typeof head.pieces !== 'number') return value;
  const events = head.events.slice();
  for (let n = 1; n < head.pieces; n += 1) {
    const piece = await store.get<unknown>(pieceKey(n));
    // A piece missing or not a list: the timetable is not whole, so none of it is trusted.
    if (!Array.isArray(piece)) return null;
    for (const e of piece) events.push(e);
    await turn();
  }
  const { pieces: _pieces, ...record } = head;
  return { ...record, events };
}

export interface TimetableKeeper {
  /** The kept timetable; null when there is none. */
  read(): Promise<Timetable | null>;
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
  write: async (record) => {
    if (!writeKey(KEYS.timetable, record)) throw new TimetableNotSaved();
  },
};

/**
 * The keeper over the store file. Reads and writes run one after another, so
 * saves land in the order they were asked for. The first read moves a
 * timetable an older version left in local storage into the file, once.
 */
export function fileTimetable(open: () => Promise<Store> = () => load(TIMETABLE_FILE)): TimetableKeeper {
  let queue: Promise<unknown> = Promise.resolve();
  const serial = <T>(job: () => Promise<T>): Promise<T> => {
    const run = queue.then(job, job);
    queue = run.catch(() => undefined);
    return run;
  };
  const put = async (store: Store, value: Timetable | null) => {
    try {
      const count = value ? Math.max(1, Math.ceil(value.events.length / PIECE)) : 0;
      for (let n = 1; n < count; n += 1) {
        await store.set(pieceKey(n), value!.events.slice(n * PIECE, (n + 1) * PIECE));
        await turn();
      }
      for (const key of await store.keys()) {
        if (isPieceKey(key) && Number(key.slice(KEY.length + 1)) >= Math.max(1, count)) await store.delete(key);
      }
      await store.set(KEY, value && count > 1 ? { ...value, events: value.events.slice(0, PIECE), pieces: count } : value);
      await store.save();
    } catch (error) {
      // What the store holds in memory goes back to what the file holds.
      await store.reload().catch(() => undefined);
      throw error;
    }
  };
  return {
    read: () =>
      serial(async () => {
        const store = await open();
        const value = await store.get<unknown>(KEY);
        if (value !== undefined) {
          if (hasStoredTimetable()) writeKey(KEYS.timetable, null);
          return readTimetable(await gather(store, value));
        }
        const old = readStoredTimetable();
        if (old === null) return null;
        try {
          await put(store, old);
        } catch (error) {
          // Kept where it was; the move is tried again at the next start.
          reportError('moving the timetable to its file', error);
          return old;
        }
        writeKey(KEYS.timetable, null);
        return old;
      }),
    write: (record) =>
      serial(async () => {
        try {
          await put(await open(), record);
        } catch (error) {
          throw new TimetableNotSaved(reasonText(error));
        }
      }),
  };
}
