// The week session store: every lecture and tutorial session, kept so that
// typing is never lost, with its text fields mirrored into the session
// folder's files once that folder exists, at most once per 1.5 s of quiet
// for the whole store.
//
// In the desktop app each session is a file of its own in the app-data
// folder. A semester of lecture notes and live transcripts runs past the
// web view's local-storage limit (5 Mi characters for the whole page, half
// that once any character falls outside Latin-1), and one file a session
// means a save writes one session, never the semester. Sessions an older
// version kept in local storage move to files at the first start; any that
// cannot be moved stay in local storage as they were, and the newer of two
// copies of a session wins. Outside the desktop app the sessions stay in
// local storage.
import { bump, createChanges, useStore } from '@/ui/store';
import { notesEnv, setFrontMatterKey, setNoteBody } from '@/domain/notes';
import { isRecord, parseJson, storedEntries } from '@/domain/notes/json';
import {
  emptyRecord,
  fieldText,
  hasContent,
  readRecord,
  SESSION_FILES,
  sessionKey,
  TEACHING_WEEKS,
  type SessionKind,
  type SessionMap,
  type SessionRecord,
} from './records';
import { reportError } from '@/platform/shell/report';
import { isDesktop } from '@/platform/shell/core';
import { appDataDir } from '@/platform/shell/path';
import { join } from '@/domain/notes/values';
import { beforeQuit } from '@/platform/shell/quit';
import { storeText, storedText, type TextStorage } from '@/platform/shell/keep';
import * as fs from '@/platform/shell/fs';

export const NOTES_KEY = 'tessel-notes';
export const MIRROR_DELAY_MS = 1500;
/** The app-data folder that holds one file a session. */
export const SESSIONS_FOLDER = 'week-sessions';

/** One file a session, read and written whole; writes replace the file atomically. */
export interface SessionShelf {
  /** The names of the folder's regular files; none when there is no folder yet. */
  list(): Promise<string[]>;
  read(name: string): Promise<string>;
  write(name: string, text: string): Promise<void>;
}

/** What the store needs from its surroundings; tests hand in their own. */
export interface SessionStoreEnv {
  storage(): TextStorage | null;
  /** The sessions' folder in the desktop app; null where sessions stay in local storage. */
  shelf(): SessionShelf | null;
  now(): number;
  desktop(): boolean;
  setNoteBody(folder: string, file: string, text: string, placeholder: string): Promise<unknown>;
  setFrontMatterKey(folder: string, file: string, key: string, value: string | null): Promise<unknown>;
}

/** The shelf in the app-data folder, through the shell's file access. */
function appDataShelf(): SessionShelf {
  let folder: Promise<string> | null = null;
  const where = () => {
    folder ??= appDataDir().then((dir) => join(dir, SESSIONS_FOLDER));
    folder.catch(() => {
      folder = null;
    });
    return folder;
  };
  let made = false;
  return {
    async list() {
      const dir = await where();
      if (!(await fs.exists(dir))) return [];
      // Links are left alone: the folder holds only what the store wrote.
      return (await fs.readDir(dir)).filter((e) => e.isFile && !e.isSymlink && e.name.endsWith('.json')).map((e) => e.name);
    },
    async read(name) {
      return fs.readTextFile(join(await where(), name));
    },
    async write(name, text) {
      const dir = await where();
      if (!made) {
        await fs.mkdir(dir, { recursive: true });
        made = true;
      }
      await fs.writeTextFile(join(dir, name), text);
    },
  };
}

let sharedShelf: SessionShelf | null = null;

export const defaultSessionEnv: SessionStoreEnv = {
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
  shelf: () => (isDesktop() ? (sharedShelf ??= appDataShelf()) : null),
  now: () => notesEnv().now(),
  desktop: () => notesEnv().isDesktop(),
  setNoteBody: (folder, file, text, placeholder) => setNoteBody(folder, file, text, placeholder),
  setFrontMatterKey: (folder, file, key, value) => setFrontMatterKey(folder, file, key, value),
};

/** Reads "tessel-notes"; anything unreadable is an empty map. */
export function loadSessions(raw: string | null): SessionMap {
  const out: SessionMap = {};
  for (const [key, value] of storedEntries(raw)) {
    const record = readRecord(value);
    if (record) out[key] = record;
  }
  return out;
}

/**
 * A unit code as a file-name part: escaped, so no name leaves the folder. A
 * lone surrogate (a code unit no character is made of) cannot be escaped
 * that way, so it is written as "%u" and its four hex digits, which no
 * escaped character ever reads as; every other name stays as it was.
 */
function escapeUnit(unit: string): string {
  let out = '';
  let from = 0;
  for (let i = 0; i < unit.length; i += 1) {
    const c = unit.charCodeAt(i);
    if (c < 0xd800 || c > 0xdfff) continue;
    const next = unit.charCodeAt(i + 1);
    if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      i += 1;
      continue;
    }
    out += `${encodeURIComponent(unit.slice(from, i))}%u${c.toString(16).toUpperCase()}`;
    from = i + 1;
  }
  return out + encodeURIComponent(unit.slice(from));
}

/**
 * The file of a session: its unit (escaped, so no name leaves the folder),
 * kind and week. A unit too long for a file name is cut and told apart by a
 * hash of the whole.
 */
export function sessionFileName(unit: string, kind: SessionKind, week: number): string {
  let name = escapeUnit(unit);
  if (name.length > 120) {
    let hash = 2166136261;
    for (let i = 0; i < unit.length; i += 1) hash = Math.imul(hash ^ unit.charCodeAt(i), 16777619) >>> 0;
    name = `${name.slice(0, 100)}~${hash.toString(16).padStart(8, '0')}`;
  }
  return `${name}.${kind}.${week}.json`;
}

/** A session file's record; null when the text is not one. */
export function readSessionFile(text: string): SessionRecord | null {
  try {
    const value = parseJson(text);
    return isRecord(value) ? readRecord(value) : null;
  } catch {
    return null;
  }
}

/** True when the record was changed after the other one. */
function isNewer(record: SessionRecord, than: SessionRecord): boolean {
  return (record.updatedAt ?? -Infinity) > (than.updatedAt ?? -Infinity);
}

interface Pending {
  before: SessionRecord | null;
  after: SessionRecord;
}

export type SessionFields = Partial<Omit<SessionRecord, 'unit' | 'week' | 'kind'>> & Record<string, unknown>;

export class WeekSessionStore {
  private map: SessionMap | null = null;
  private loading: Promise<void> | null = null;
  private isLoaded = false;
  /** Files there that could not be read: never written over, so nothing unread is lost. */
  private readonly unreadable = new Set<string>();
  private unlisted = false;
  private readonly pending = new Map<string, Pending>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Moves on with every change; follow a record with `useStore(store.changes, …)`. */
  readonly changes = createChanges();
  /** The writes of the last mirror: a new mirror starts after them, so an older text never lands last. */
  private writing: Promise<void> = Promise.resolve();
  /** Patches in the order they were asked for: each starts from the record the one before left. */
  private patches: Promise<unknown> = Promise.resolve();

  constructor(private readonly env: SessionStoreEnv = defaultSessionEnv) {}

  /** The whole map; in the desktop app empty until the sessions are read (see `loaded`). */
  store(): SessionMap {
    if (this.map === null) {
      if (this.env.shelf()) {
        this.map = {};
        void this.load();
      } else {
        this.map = loadSessions(storedText(NOTES_KEY, this.env.storage()));
        this.isLoaded = true;
      }
    }
    return this.map;
  }

  /** True once the stored sessions have been read. */
  loaded(): boolean {
    this.store();
    return this.isLoaded;
  }

  /** Reads the stored sessions once (moving any an older version kept in local storage); resolves when done. */
  load(): Promise<void> {
    const shelf = this.env.shelf();
    if (!shelf) {
      this.store();
      return Promise.resolve();
    }
    if (!this.loading) {
      this.map ??= {};
      this.loading = this.readShelf(shelf)
        .catch((error: unknown) => {
          // Pages open all the same; nothing is written over what was not read.
          this.unlisted = true;
          reportError('reading the week sessions', error);
          return {} as SessionMap;
        })
        .then((map) => {
        // Anything patched while the files were read is newer than they are.
        this.map = { ...map, ...this.map };
        this.isLoaded = true;
        bump(this.changes);
      });
    }
    return this.loading;
  }

  private async readShelf(shelf: SessionShelf): Promise<SessionMap> {
    const map: SessionMap = {};
    let names: string[] = [];
    let listed = true;
    try {
      names = await shelf.list();
    } catch (error) {
      // Nothing there is known, so nothing there is written over this run.
      listed = false;
      this.unlisted = true;
      reportError('reading the week sessions', error);
    }
    for (const name of names) {
      try {
        const record = readSessionFile(await shelf.read(name));
        if (record && sessionFileName(record.unit, record.kind, record.week) === name) {
          map[sessionKey(record.unit, record.kind, record.week)] = record;
          continue;
        }
      } catch (error) {
        reportError('reading a week session', error);
      }
      this.unreadable.add(name);
    }
    await this.moveOlder(shelf, map, listed);
    return map;
  }

  /**
   * Sessions an older version kept in local storage each get a file of
   * their own, unless the file there is at least as new. One that cannot be
   * moved (its file unreadable, the write failed, or it sits under a key not
   * its own) stays under the old key as it was, so an older version still
   * reads it; the key goes once nothing is left in it. Run again, the move
   * finds the same ones left and changes nothing.
   */
  private async moveOlder(shelf: SessionShelf, map: SessionMap, listed: boolean): Promise<void> {
    const storage = this.env.storage();
    const raw = storedText(NOTES_KEY, storage);
    if (raw === null) return;
    let stored: unknown;
    try {
      stored = parseJson(raw);
    } catch {
      // Not read, so not dropped either.
      return;
    }
    if (!isRecord(stored)) return;
    const left: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(stored)) {
      // No session an older version could read either: nothing to keep.
      const record = readRecord(value);
      if (!record) continue;
      try {
        if (!(await this.moveOne(shelf, map, key, record, listed))) left[key] = value;
      } catch (error) {
        left[key] = value;
        reportError('moving a week session out of local storage', error);
      }
    }
    if (!listed) return;
    const rest = Object.keys(left).length === 0 ? null : JSON.stringify(left);
    if (rest !== raw) storeText(NOTES_KEY, rest, storage);
  }

  /** Gives one older session its file; false when it stays under the old key. */
  private async moveOne(shelf: SessionShelf, map: SessionMap, key: string, record: SessionRecord, listed: boolean): Promise<boolean> {
    // Under another session's key it would take that session's place.
    if (sessionKey(record.unit, record.kind, record.week) !== key) return false;
    const kept = map[key];
    if (kept && !isNewer(record, kept)) return true;
    map[key] = record;
    const name = sessionFileName(record.unit, record.kind, record.week);
    if (!listed || this.unreadable.has(name)) return false;
    await shelf.write(name, JSON.stringify(record));
    return true;
  }

  get(unit: string, kind: SessionKind, week: number): SessionRecord | null {
    return this.store()[sessionKey(unit, kind, week)] ?? null;
  }

  /**
   * Merges the fields into the record (an empty one when none exists),
   * keeps it, and schedules the mirror. Resolves to false when it could not
   * be kept (a full disk, or local storage at its limit): the record then
   * stays as it was, here too, and the caller tells the student.
   */
  patch(unit: string, kind: SessionKind, week: number, fields: SessionFields): Promise<boolean> {
    const run = this.patches.then(() => this.keep(unit, kind, week, fields));
    this.patches = run.catch(() => false);
    return run;
  }

  private async keep(unit: string, kind: SessionKind, week: number, fields: SessionFields): Promise<boolean> {
    const shelf = this.env.shelf();
    // Never a record over one not read yet.
    if (shelf) await this.load();
    const key = sessionKey(unit, kind, week);
    const current = this.store()[key] ?? null;
    const base = current ?? emptyRecord(unit, kind, week);
    const next = { ...base, ...fields, unit, kind, week, updatedAt: this.env.now() } as SessionRecord;
    if (shelf) {
      const name = sessionFileName(unit, kind, week);
      if (this.unlisted || this.unreadable.has(name)) return false;
      try {
        await shelf.write(name, JSON.stringify(next));
      } catch (error) {
        reportError('keeping a week session', error);
        return false;
      }
    } else if (!storeText(NOTES_KEY, JSON.stringify({ ...this.store(), [key]: next }), this.env.storage())) {
      return false;
    }
    this.map = { ...this.store(), [key]: next };
    const waiting = this.pending.get(key);
    this.pending.set(key, { before: waiting ? waiting.before : current, after: next });
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), MIRROR_DELAY_MS);
    bump(this.changes);
    return true;
  }

  /** Settles every patch asked for so far, then writes the mirror; for a quit. */
  async settle(): Promise<void> {
    let seen: Promise<unknown> | null = null;
    while (seen !== this.patches) {
      seen = this.patches;
      await seen;
    }
    await this.flush();
  }

  weeksWithContent(unit: string, kind: SessionKind): number[] {
    return TEACHING_WEEKS.filter((week) => {
      const record = this.get(unit, kind, week);
      return record !== null && hasContent(record);
    });
  }

  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(() => listener());
  }

  /** Writes what is pending now; resolves when those writes have settled. */
  flush(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    const batch = [...this.pending.values()];
    this.pending.clear();
    if (batch.length === 0 || !this.env.desktop()) return this.writing;
    const previous = this.writing;
    this.writing = previous.then(() => Promise.all(batch.map((p) => this.mirror(p))).then(() => undefined));
    return this.writing;
  }

  private async mirror({ before, after }: Pending): Promise<void> {
    const folder = after.sessionPath;
    if (!folder) return;
    const justFiled = before !== null && !before.sessionPath;
    const files = SESSION_FILES[after.kind].filter((f) => {
      if (before === null || before.kind !== after.kind) return true;
      const now = fieldText(after, f.field);
      return now !== fieldText(before, f.field) || (justFiled && now.trim() !== '');
    });
    await Promise.allSettled(files.map((f) => this.env.setNoteBody(folder, f.file, fieldText(after, f.field), f.placeholder)));
    if (after.kind !== 'tutorial') return;
    const was = before?.kind === 'tutorial' ? before.flagged : false;
    let flag: boolean | null = null;
    if (after.flagged !== was) flag = after.flagged;
    else if ((before === null || justFiled) && after.flagged) flag = true;
    if (flag === null) return;
    try {
      await this.env.setFrontMatterKey(folder, 'review.md', 'revise', flag ? 'true' : null);
    } catch (error) {
      // The next change of the flag writes it again.
      reportError('flagging a tutorial for revision', error);
    }
  }
}

export const weekSessions = new WeekSessionStore();

if (typeof window !== 'undefined') {
  // Whatever is still waiting is written when the page goes away, and before Tessel quits.
  window.addEventListener('pagehide', () => void weekSessions.flush());
  beforeQuit(() => weekSessions.settle());
}

/** True when the stored week session of that unit, stream and week has anything in it. */
export function weekSessionHasNotes(unit: string, kind: SessionKind, week: number, store: WeekSessionStore = weekSessions): boolean {
  const record = store.get(unit, kind, week);
  return record !== null && hasContent(record);
}

/** The stored record of a session, kept current as it changes. */
export function useWeekSession(unit: string, kind: SessionKind, week: number, store: WeekSessionStore = weekSessions): SessionRecord | null {
  return useStore(store.changes, () => store.get(unit, kind, week));
}

export { emptyRecord, sessionKey };

/** True once the stored sessions have been read; pages that start from a record wait for it. */
export function useWeekSessionsLoaded(store: WeekSessionStore = weekSessions): boolean {
  return useStore(store.changes, () => store.loaded());
}
