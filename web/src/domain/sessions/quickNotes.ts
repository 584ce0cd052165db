// Quick notes: short notes without a week, kept in local storage and, in the
// desktop application, written as ordinary Markdown files in the unit's
// "Notes" folder (or a top-level one). The list in local storage is what puts
// a note under "Notes without a week": a save it does not take (its limit, or
// a full disk) is reported as not kept, and leaves no new file behind.
import { deleteNote, isNotesError, markStale, notesEnv, NotesError, strictRoot, writeNote } from '@/domain/notes';
import { storedEntries } from '@/domain/notes/json';
import { guardPath, join } from '@/domain/notes/values';
import { reportTo } from '@/platform/shell/report';
import { roomFor, storeText, storedText, type TextStorage } from '@/platform/shell/keep';

export const LOOSE_NOTES_KEY = 'tessel-loose-notes';
export const NOTES_FOLDER = 'Notes';
export const SLUG_LIMIT = 60;
export const TITLE_LIMIT = 120;
export const UNTITLED = 'Untitled note';
export const NOT_WRITTEN = 'That note was kept here but not written to your notes folder';

export interface QuickNote {
  id: string;
  unit: string | null;
  title: string;
  text: string;
  createdAt: number;
  updatedAt: number;
  /** Relative to the notes folder, or null while not written. */
  path: string | null;
}

export type QuickNoteMap = Record<string, QuickNote>;

export function newNoteId(now: number, random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 6; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `n:${now.toString(36)}${suffix}`;
}

// ---------------------------------------------------------------- pure helpers

/** The first non-blank line is the title, the rest the text; a long title is cut at a word. */
export function splitTyped(typed: string): { title: string; text: string } {
  const lines = String(typed ?? '').replace(/\r\n?/g, '\n').split('\n');
  let at = 0;
  while (at < lines.length && lines[at].trim() === '') at += 1;
  if (at === lines.length) return { title: '', text: '' };
  const first = lines[at].trim();
  let rest = lines.slice(at + 1);
  let start = 0;
  while (start < rest.length && rest[start] === '') start += 1;
  rest = rest.slice(start);
  let text = rest.join('\n').trimEnd();
  let title = first;
  const chars = Array.from(first);
  if (chars.length > TITLE_LIMIT) {
    const cut = chars.slice(0, TITLE_LIMIT).join('');
    const atWord = cut.replace(/\s+\S*$/, '');
    title = (atWord === '' ? cut : atWord).trim();
    text = text === '' ? first : `${first}\n\n${text}`;
  }
  return { title, text };
}

/** "YYYY-MM-DD" of the UTC day. */
function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export function slugOf(title: string, now: number): string {
  const slug = String(title ?? '')
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/['\u2019]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, SLUG_LIMIT)
    .replace(/-+$/, '');
  return slug === '' ? `note-${utcDay(now)}` : slug;
}

export function notePathFor(unit: string | null, slug: string): string {
  return unit ? `${unit}/${NOTES_FOLDER}/${slug}.md` : `${NOTES_FOLDER}/${slug}.md`;
}

const oneLine = (value: string) => value.replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ').replace(/\s+/g, ' ').trim();

export function noteFileContent(note: Pick<QuickNote, 'unit' | 'title' | 'text' | 'createdAt'>): string {
  const unit = note.unit ? oneLine(note.unit) : '';
  const tags = ['note', 'alderplus', ...(unit ? [unit.toLowerCase()] : [])];
  const lines = ['---', `tags: [${tags.join(', ')}]`, `created: ${new Date(note.createdAt).toISOString()}`];
  if (unit) lines.push(`unit: ${unit}`);
  lines.push('---', '', `# ${oneLine(note.title) || UNTITLED}`, '', note.text.trim(), '');
  return lines.join('\n');
}

export function isEmptyNote(note: Pick<QuickNote, 'title' | 'text'>): boolean {
  return note.title.trim() === '' && note.text.trim() === '';
}

export function matchesSearch(note: Pick<QuickNote, 'title' | 'text'>, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || note.title.toLowerCase().includes(q) || note.text.toLowerCase().includes(q);
}

export function wordLabel(text: string): string {
  const count = text.match(/\S+/g)?.length ?? 0;
  if (count === 0) return 'Empty';
  return count === 1 ? '1 word' : `${count} words`;
}

/** The notes of a unit (every note without one), newest change first. */
export function listNotes(map: QuickNoteMap, unit?: string | null): QuickNote[] {
  const all = Object.values(map);
  const picked = unit ? all.filter((n) => n.unit === unit) : all;
  return picked.sort((a, b) => b.updatedAt - a.updatedAt);
}

export function loadNotes(raw: string | null, now: number): QuickNoteMap {
  const out: QuickNoteMap = {};
  for (const [key, value] of storedEntries(raw)) {
    if (typeof value !== 'object' || value === null) continue;
    const v = value as Record<string, unknown>;
    if (typeof v.id !== 'string' || typeof v.title !== 'string' || typeof v.text !== 'string') continue;
    const time = (t: unknown) => (typeof t === 'number' && Number.isFinite(t) ? t : now);
    out[key] = {
      id: v.id,
      unit: typeof v.unit === 'string' ? v.unit : null,
      title: v.title,
      text: v.text,
      createdAt: time(v.createdAt),
      updatedAt: time(v.updatedAt),
      path: typeof v.path === 'string' ? v.path : null,
    };
  }
  return out;
}

// ---------------------------------------------------------------- the store

export interface QuickNotesEnv {
  storage(): TextStorage | null;
  now(): number;
  desktop(): boolean;
  /** Whether the disk has room for a value of this many characters. */
  room?(chars: number): Promise<boolean>;
}

export const defaultQuickNotesEnv: QuickNotesEnv = {
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
  now: () => notesEnv().now(),
  desktop: () => notesEnv().isDesktop(),
};

export interface SaveResult {
  /** The note as stored; when not kept, the note as it was handed in. */
  note: QuickNote;
  /** The sentence for the page when the file could not be written. */
  error: string | null;
  /** False when the list did not take the note: nothing was kept, and no new file stays. */
  kept: boolean;
}

const FALLBACK_TRIES = 999;

export class QuickNotesStore {
  constructor(private readonly env: QuickNotesEnv = defaultQuickNotesEnv) {}

  store(): QuickNoteMap {
    return loadNotes(storedText(LOOSE_NOTES_KEY, this.env.storage()), this.env.now());
  }

  /** Stores the map; false when it did not land. */
  private keep(map: QuickNoteMap): boolean {
    return storeText(LOOSE_NOTES_KEY, JSON.stringify(map), this.env.storage());
  }

  /** Whether the disk has room for the list with this note in it. */
  private room(note: QuickNote): Promise<boolean> {
    const stored = storedText(LOOSE_NOTES_KEY, this.env.storage())?.length ?? 0;
    const chars = LOOSE_NOTES_KEY.length + stored + JSON.stringify(note).length + 400;
    return (this.env.room ?? roomFor)(chars);
  }

  async save(note: QuickNote): Promise<SaveResult> {
    const refused: SaveResult = { note, error: null, kept: false };
    if (!(await this.room(note))) return refused;
    const now = this.env.now();
    const slug = slugOf(note.title.trim() || UNTITLED, now);
    const inUse = new Set<string>();
    for (const other of Object.values(this.store())) {
      if (other.id === note.id || other.unit !== note.unit) continue;
      inUse.add(other.path ?? notePathFor(other.unit, slugOf(other.title.trim() || UNTITLED, now)));
    }
    const candidates = function* () {
      yield notePathFor(note.unit, slug);
      for (let n = 2; n <= FALLBACK_TRIES; n += 1) yield notePathFor(note.unit, `${slug}-${n}`);
      yield notePathFor(note.unit, `${slug}-${now.toString(36)}`);
    };

    let path = note.path;
    let created = false;
    let rewrote = false;
    let error: string | null = null;
    if (this.env.desktop()) {
      try {
        ({ path, created } = await this.write(note, candidates(), inUse));
        rewrote = !created;
      } catch (failure) {
        path = null;
        error = isNotesError(failure) ? failure.message : NOT_WRITTEN;
      }
    }
    const stored: QuickNote = { ...note, updatedAt: now, path };
    // Read again: another window may have added a note while this one was writing.
    const map = this.store();
    const before = map[note.id] ?? null;
    if (!this.keep({ ...map, [note.id]: stored })) {
      // Not in the list, so not on disk either: a new file goes, and the
      // note's own file is put back to what the list still says it holds.
      if (path !== null && created) await deleteNote(path).catch(reportTo('removing a quick note that was not kept'));
      else if (path !== null && rewrote && before) await writeNote(path, noteFileContent(before)).catch(reportTo('restoring a quick note that was not kept'));
      return refused;
    }
    // Only once the new file stands in the list is the old one let go.
    if (created && note.path && note.path !== path) await deleteNote(note.path).catch(reportTo('removing a renamed quick note'));
    return { note: stored, error, kept: true };
  }

  /**
   * Writes the note at the first free path. Its own file is replaced; any
   * other path must be free in the store and on disk, and is created
   * exclusively, so a file the student made by hand (or one left behind when
   * local storage was cleared) is never written over.
   */
  private async write(note: QuickNote, candidates: Iterable<string>, inUse: Set<string>): Promise<{ path: string; created: boolean }> {
    const root = await strictRoot();
    const { files } = notesEnv();
    const content = noteFileContent(note);
    for (const rel of candidates) {
      if (inUse.has(rel)) continue;
      guardPath(rel);
      if (rel === note.path) {
        await writeNote(rel, content);
        return { path: rel, created: false };
      }
      const full = join(root, rel);
      if (await files.exists(full)) continue;
      const folder = full.slice(0, full.lastIndexOf('/'));
      if (!(await files.exists(folder))) await files.mkdir(folder, { recursive: true });
      try {
        await files.writeText(full, content, { createNew: true });
      } catch (failure) {
        if (await files.exists(full).catch(() => false)) continue;
        throw failure;
      }
      markStale();
      return { path: rel, created: true };
    }
    throw new NotesError('There is no free name left for that note');
  }

  /** Takes the note off the list, then deletes its file; false when the list did not take the change (nothing is deleted then). */
  async remove(note: QuickNote): Promise<boolean> {
    if (!(await this.room(note))) return false;
    const map = this.store();
    delete map[note.id];
    if (!this.keep(map)) return false;
    if (this.env.desktop() && note.path) await deleteNote(note.path).catch(reportTo('deleting a quick note'));
    return true;
  }
}

export const quickNotes = new QuickNotesStore();
