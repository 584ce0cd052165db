// Reference records: the web pages a student keeps to cite, filed under a
// unit. One list holds every unit's records; it lives in local storage and is
// written whole after every change.
import { isRecord, readStoredJson } from '@/domain/notes/json';
import { asideChars, storeOver, storedText, withRoom, type ReadWhole, type TextStorage } from '@/platform/shell/keep';

export const STORAGE_KEY = 'tessel-pim-references';
export const NOTE_LIMIT = 200;

export const FILLABLE = ['author', 'title', 'published'] as const;
export type Fillable = (typeof FILLABLE)[number];

export interface ReferenceRecord {
  id: string;
  url: string;
  title: string;
  site: string;
  author: string;
  published: string;
  /** Milliseconds when kept. */
  at: number;
  unit: string | null;
  session: string | null;
  note: string;
  /** The fields the assistant wrote, each once. */
  filled?: Fillable[];
}

/** What the native capture of a copied link answers. */
export interface RefPage {
  url: string;
  title: string;
  site: string;
  author: string;
  published: string;
  untitled?: boolean;
}

/** Where the filing unit came from: the page, the next class, the next deadline, the student's choice, or nowhere. */
export type ContextSource = 'page' | 'next' | 'deadline' | 'chosen' | 'none';

export interface FilingContext {
  unit: string | null;
  session: string | null;
  source: ContextSource;
}

export const NO_CONTEXT: FilingContext = { unit: null, session: null, source: 'none' };

export type CitationStyle = 'apa' | 'aglc';

export const STYLE_LABEL: Record<CitationStyle, string> = { apa: 'APA 7', aglc: 'AGLC 4' };

/** The style a setting value names; anything but "aglc" is APA. */
export function citationStyle(value: unknown): CitationStyle {
  return value === 'aglc' ? 'aglc' : 'apa';
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomTail(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  // 252 is the largest multiple of 36 below 256: anything above is drawn again,
  // so every character is equally likely.
  let out = '';
  for (const b of bytes) {
    let v = b;
    while (v >= 252) v = crypto.getRandomValues(new Uint8Array(1))[0];
    out += BASE36[v % 36];
  }
  return out;
}

export function newReferenceId(now: number): string {
  return `r:${Math.max(0, Math.floor(now)).toString(36)}${randomTail()}`;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function makeReference(page: RefPage, context: FilingContext, now: number): ReferenceRecord {
  return {
    id: newReferenceId(now),
    url: page.url,
    title: text(page.title).trim(),
    site: text(page.site).trim(),
    author: text(page.author).trim(),
    published: text(page.published).trim(),
    at: now,
    unit: context.unit,
    session: context.session,
    note: '',
  };
}

// ---------------------------------------------------------------- storage

function readRecord(entry: unknown, now: number): ReferenceRecord | null {
  if (!isRecord(entry)) return null;
  if (typeof entry.id !== 'string' || typeof entry.url !== 'string' || entry.url === '') return null;
  const record: ReferenceRecord = {
    id: entry.id,
    url: entry.url,
    title: text(entry.title),
    site: text(entry.site),
    author: text(entry.author),
    published: text(entry.published),
    at: typeof entry.at === 'number' && Number.isFinite(entry.at) ? entry.at : now,
    unit: typeof entry.unit === 'string' ? entry.unit : null,
    session: typeof entry.session === 'string' ? entry.session : null,
    note: text(entry.note),
  };
  if (Array.isArray(entry.filled)) {
    const filled = FILLABLE.filter((f) => (entry.filled as unknown[]).includes(f));
    if (filled.length) record.filled = filled;
  }
  return record;
}

const optional = (value: unknown, holds: (v: unknown) => boolean): boolean => value === undefined || holds(value);
const isText = (value: unknown): boolean => typeof value === 'string';
const isFillable = (value: unknown): boolean => (FILLABLE as readonly unknown[]).includes(value);

/** Whether a stored entry reads as a record with nothing of it left out. */
function readsWhole(entry: unknown): boolean {
  if (!isRecord(entry) || typeof entry.id !== 'string' || typeof entry.url !== 'string' || entry.url === '') return false;
  return (
    ['title', 'site', 'author', 'published', 'note'].every((field) => optional(entry[field], isText)) &&
    optional(entry.at, (v) => typeof v === 'number' && Number.isFinite(v)) &&
    ['unit', 'session'].every((field) => optional(entry[field], (v) => v === null || isText(v))) &&
    optional(entry.filled, (v) => Array.isArray(v) && v.every(isFillable))
  );
}

/**
 * The stored list as far as it can be read, and whether it read whole. A
 * list cut short keeps the records before the cut, a record damaged in one
 * place or nested too deep is left out, the others are kept; anything left
 * out makes the list not whole, so the next change sets the stored text
 * aside before it writes.
 */
export function readStoredReferences(raw: string | null, now: number): { list: ReferenceRecord[]; whole: boolean } {
  if (!raw) return { list: [], whole: true };
  const read = readStoredJson(raw, 8);
  if (!read || !Array.isArray(read.value)) return { list: [], whole: false };
  let whole = read.whole;
  const list: ReferenceRecord[] = [];
  for (const entry of read.value) {
    const record = readRecord(entry, now);
    if (record) list.push(record);
    if (!record || !readsWhole(entry)) whole = false;
  }
  return { list, whole };
}

/** The stored list; anything unreadable gives an empty list, bad entries are dropped. */
export function parseReferences(raw: string | null, now: number): ReferenceRecord[] {
  return readStoredReferences(raw, now).list;
}

/** The sentence said once when a stored list that did not read whole is set aside. */
export const REFERENCES_SET_ASIDE = 'Some of your kept references could not be read, so Tessel set them aside as they were.';

const STORED: ReadWhole = { key: STORAGE_KEY, whole: (stored) => readStoredReferences(stored, 0).whole, setAside: REFERENCES_SET_ASIDE };

function storage(): TextStorage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function loadReferences(now: number = Date.now()): ReferenceRecord[] {
  return parseReferences(storedText(STORAGE_KEY, storage()), now);
}

/**
 * Stores the whole list once the disk has room for it; false when it was
 * not stored (local storage at its limit, a full disk), and then the stored
 * list is still the one before.
 */
export function storeReferences(list: readonly ReferenceRecord[]): Promise<boolean> {
  const text = JSON.stringify(list);
  return withRoom(STORAGE_KEY.length + text.length + asideChars(STORED, storage()), () => storeOver(STORED, text, storage()));
}

// ---------------------------------------------------------------- the list

export function referencesOf(list: readonly ReferenceRecord[], unit: string | null): ReferenceRecord[] {
  return list.filter((r) => r.unit === unit);
}

/** The other units' references first, then this unit's in the given order. */
export function withUnit(list: readonly ReferenceRecord[], unit: string | null, mine: readonly ReferenceRecord[]): ReferenceRecord[] {
  return [...list.filter((r) => r.unit !== unit), ...mine];
}

export function moveReference(list: readonly ReferenceRecord[], unit: string | null, id: string, step: number): readonly ReferenceRecord[] {
  const mine = referencesOf(list, unit);
  const from = mine.findIndex((r) => r.id === id);
  const to = from + step;
  if (from < 0 || !Number.isInteger(step) || to < 0 || to >= mine.length) return list;
  const moved = [...mine];
  const [record] = moved.splice(from, 1);
  moved.splice(to, 0, record);
  return withUnit(list, unit, moved);
}

export function noteReference(list: readonly ReferenceRecord[], id: string, note: string): ReferenceRecord[] {
  // Cut by code points, so a note never ends in half a character.
  const cut = [...note].slice(0, NOTE_LIMIT).join('');
  return list.map((r) => (r.id === id ? { ...r, note: cut } : r));
}

// ---------------------------------------------------------------- filing context

const UNIT_CODE = /^[A-Za-z]{4}[0-9]{4}$/;

/** Four letters and four digits, in any case. */
export function isUnitCode(value: string): boolean {
  return UNIT_CODE.test(value);
}

function decoded(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export interface ContextInput {
  chosen: FilingContext | null;
  /** The workspace location hash. */
  path: string;
  nextUnit: string | null;
  nextTitle: string | null;
  /** What the next-up item is: a class from the timetable, or a deadline. */
  nextKind?: 'class' | 'assessment' | null;
}

export function filingContext({ chosen, path, nextUnit, nextTitle, nextKind }: ContextInput): FilingContext {
  if (chosen) return chosen;
  for (const segment of path.split(/[/?#]/)) {
    const code = decoded(segment);
    if (UNIT_CODE.test(code)) return { unit: code.toUpperCase(), session: null, source: 'page' };
  }
  if (nextUnit) return { unit: nextUnit, session: nextTitle, source: nextKind === 'assessment' ? 'deadline' : 'next' };
  return NO_CONTEXT;
}

export function contextLabel(context: FilingContext): string {
  if (!context.unit) return 'No unit';
  return context.session ? `${context.unit}, ${context.session}` : context.unit;
}

export function contextCaption(context: FilingContext): string | null {
  switch (context.source) {
    case 'page':
      return 'From the page you have open';
    case 'next':
      return 'From your timetable';
    case 'deadline':
      // The next thing due is a Canvas or hand-added deadline, never a timetable entry.
      return 'From your deadlines';
    case 'chosen':
      return null;
    default:
      return 'Nothing filed against a unit until you pick one';
  }
}
