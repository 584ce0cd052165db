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
// version kept in local storage move to files at the first start, and the old
// copy goes only once every one of them is written. Outside the desktop app
// the sessions stay in local storage.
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
 * The file of a session: its unit (escaped, so no name leaves the folder),
 * kind and week. A unit too long for a file name is cut and told apart by a
 * hash of the whole.
 */
export function sessionFileName(unit: string, kind: SessionKind, week: number): string {
  let name = encodeURIComponent(unit);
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
      this.loading = this.readShelf(shelf).then((map) => {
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
      let record: SessionRecord | null = null;
      try {
        record = readSessionFile(await shelf.read(name));
      } catch (error) {
        reportError('reading a week session', error);
      }
      if (record && sessionFileName(record.unit, record.kind, record.week) === name) map[sessionKey(record.unit, record.kind, record.week)] = record;
      else this.unreadable.add(name);
    }
    const storage = this.env.storage();
    const raw = storedText(NOTES_KEY, storage);
    if (raw === null) return map;
    // Sessions an older version kept in local storage: each one with no file
    // of its own yet gets one; the old copy goes once all of them have.
    let moved = listed;
    for (const [key, record] of Object.entries(loadSessions(raw))) {
      if (map[key]) continue;
      map[key] = record;
      const name = sessionFileName(record.unit, record.kind, record.week);
      if (!listed || this.unreadable.has(name)) continue;
      try {
        await shelf.write(name, JSON.stringify(record));
      } catch (error) {
        moved = false;
        reportError('moving a week session out of local storage', error);
      }
    }
    if (moved) storeText(NOTES_KEY, null, storage);
    return map;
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
