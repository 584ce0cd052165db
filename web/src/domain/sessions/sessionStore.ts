// The week session store: every lecture and tutorial session lives in local
// storage, so typing is never lost, and its text fields are mirrored into the
// session folder's files once that folder exists, at most once per 1.5 s of
// quiet for the whole store.
import { bump, createChanges, useStore } from '@/ui/store';
import { notesEnv, setFrontMatterKey, setNoteBody } from '@/domain/notes';
import { storedEntries } from '@/domain/notes/json';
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

export const NOTES_KEY = 'tessel-notes';
export const MIRROR_DELAY_MS = 1500;

/** What the store needs from its surroundings; tests hand in their own. */
export interface SessionStoreEnv {
  storage(): Pick<Storage, 'getItem' | 'setItem'> | null;
  now(): number;
  desktop(): boolean;
  setNoteBody(folder: string, file: string, text: string, placeholder: string): Promise<unknown>;
  setFrontMatterKey(folder: string, file: string, key: string, value: string | null): Promise<unknown>;
}

export const defaultSessionEnv: SessionStoreEnv = {
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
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

interface Pending {
  before: SessionRecord | null;
  after: SessionRecord;
}

export type SessionFields = Partial<Omit<SessionRecord, 'unit' | 'week' | 'kind'>> & Record<string, unknown>;

export class WeekSessionStore {
  private map: SessionMap | null = null;
  private readonly pending = new Map<string, Pending>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Moves on with every change; follow a record with `useStore(store.changes, …)`. */
  readonly changes = createChanges();
  /** The writes of the last mirror: a new mirror starts after them, so an older text never lands last. */
  private writing: Promise<void> = Promise.resolve();

  constructor(private readonly env: SessionStoreEnv = defaultSessionEnv) {}

  /** The whole map. */
  store(): SessionMap {
    if (this.map === null) {
      let raw: string | null = null;
      try {
        raw = this.env.storage()?.getItem(NOTES_KEY) ?? null;
      } catch {
        raw = null;
      }
      this.map = loadSessions(raw);
    }
    return this.map;
  }

  get(unit: string, kind: SessionKind, week: number): SessionRecord | null {
    return this.store()[sessionKey(unit, kind, week)] ?? null;
  }

  /** Merges the fields into the record (an empty one when none exists) and schedules the mirror. */
  patch(unit: string, kind: SessionKind, week: number, fields: SessionFields): SessionRecord {
    const key = sessionKey(unit, kind, week);
    const current = this.store()[key] ?? null;
    const base = current ?? emptyRecord(unit, kind, week);
    const next = { ...base, ...fields, unit, kind, week, updatedAt: this.env.now() } as SessionRecord;
    this.map = { ...this.store(), [key]: next };
    try {
      this.env.storage()?.setItem(NOTES_KEY, JSON.stringify(this.map));
    } catch {
      // Storage full or refused: the map in memory stays current.
    }
    const waiting = this.pending.get(key);
    this.pending.set(key, { before: waiting ? waiting.before : current, after: next });
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), MIRROR_DELAY_MS);
    bump(this.changes);
    return next;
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
  // Whatever is still waiting is written when the page goes away.
  window.addEventListener('pagehide', () => void weekSessions.flush());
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
