// Week session records and the small shared tables of the session pages:
// session files, teaching weeks, course-site item classes and word counts.

export type SessionKind = 'lecture' | 'tutorial';

/** The unit folder a stream's sessions and downloads are filed in. */
export function streamFolder(kind: SessionKind): 'Lectures' | 'Tutorials' {
  return kind === 'lecture' ? 'Lectures' : 'Tutorials';
}

export const MAKE_KINDS = ['clean', 'summary', 'flashcards', 'practice', 'missed'] as const;
export type MakeKind = (typeof MAKE_KINDS)[number];

/** A document of the notes folder shown beside a session. */
export interface DocRef {
  name: string;
  /** Relative to the notes folder. */
  path: string;
}

/** The last file a Make action wrote; its fields belong to the Make actions. */
export type GeneratedFile = Record<string, unknown>;

interface Common {
  unit: string;
  week: number;
  sessionPath: string | null;
  updatedAt: number | null;
}

export interface LectureRecord extends Common {
  kind: 'lecture';
  notes: string;
  transcript: string;
  slides: DocRef | null;
  generated: Partial<Record<MakeKind, GeneratedFile>>;
}

export interface TutorialRecord extends Common {
  kind: 'tutorial';
  questions: DocRef | null;
  attempt: string;
  solution: string;
  review: string;
  solutionFile: DocRef | null;
  flagged: boolean;
}

export type SessionRecord = LectureRecord | TutorialRecord;
export type SessionMap = Record<string, SessionRecord>;

export const TEACHING_WEEKS: readonly number[] = Array.from({ length: 13 }, (_, i) => i + 1);

export function sessionKey(unit: string, kind: SessionKind, week: number): string {
  return `${unit}|${kind}|${week}`;
}

/** "Week " and the week in two digits. */
export function weekLabel(week: number): string {
  return `Week ${String(week).padStart(2, '0')}`;
}

export function emptyRecord(unit: string, kind: 'lecture', week: number): LectureRecord;
export function emptyRecord(unit: string, kind: 'tutorial', week: number): TutorialRecord;
export function emptyRecord(unit: string, kind: SessionKind, week: number): SessionRecord;
export function emptyRecord(unit: string, kind: SessionKind, week: number): SessionRecord {
  const common = { unit, week, sessionPath: null, updatedAt: null };
  if (kind === 'lecture') return { ...common, kind, notes: '', transcript: '', slides: null, generated: {} };
  return { ...common, kind, questions: null, attempt: '', solution: '', review: '', solutionFile: null, flagged: false };
}

export interface SessionFile {
  field: string;
  file: string;
  placeholder: string;
}

export const SESSION_FILES: Record<SessionKind, readonly SessionFile[]> = {
  lecture: [
    { field: 'notes', file: 'notes.md', placeholder: 'Your notes. Nothing in this file is ever rewritten by the app.' },
    { field: 'transcript', file: 'transcript.md', placeholder: 'Nothing recorded yet.' },
  ],
  tutorial: [
    { field: 'attempt', file: 'attempt.md', placeholder: 'Work the questions here before you look at the solution.' },
    { field: 'solution', file: 'solution.md', placeholder: 'Paste the released solution here.' },
    {
      field: 'review',
      file: 'review.md',
      placeholder: 'What you got wrong and why. Tutorial questions are what exams reuse, so this feeds Exams.',
    },
  ],
};

/** The text of a session file's field ("" when the record has none). */
export function fieldText(record: SessionRecord, field: string): string {
  const value = (record as unknown as Record<string, unknown>)[field];
  return typeof value === 'string' ? value : '';
}

const blank = (text: string) => text.trim() === '';

export function hasContent(record: SessionRecord): boolean {
  if (record.kind === 'lecture') {
    return !blank(record.notes) || !blank(record.transcript) || Object.keys(record.generated).length > 0;
  }
  return !blank(record.attempt) || !blank(record.solution) || !blank(record.review) || record.flagged;
}

/** Runs of non-white-space characters. */
export function wordCount(text: string): number {
  return text.match(/\S+/g)?.length ?? 0;
}

/** "1 word" or the count and " words". */
export function wordsLabel(count: number): string {
  return count === 1 ? '1 word' : `${count} words`;
}

// ---------------------------------------------------------------- reading stored records

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function docRef(v: unknown): DocRef | null | undefined {
  if (v === null) return null;
  if (isObject(v) && typeof v.name === 'string' && typeof v.path === 'string') return { name: v.name, path: v.path };
  return undefined;
}

/**
 * A stored value as a record of its kind, or null. Each field of the wrong
 * type keeps the empty record's value, so one damaged field cannot make a
 * page fail when it reads the text.
 */
export function readRecord(value: unknown): SessionRecord | null {
  if (!isObject(value)) return null;
  const { kind, unit, week } = value;
  if ((kind !== 'lecture' && kind !== 'tutorial') || typeof unit !== 'string' || typeof week !== 'number') return null;
  const out = emptyRecord(unit, kind, week);
  const path = text(value.sessionPath);
  if (path !== undefined) out.sessionPath = path;
  if (typeof value.updatedAt === 'number' && Number.isFinite(value.updatedAt)) out.updatedAt = value.updatedAt;
  if (out.kind === 'lecture') {
    out.notes = text(value.notes) ?? '';
    out.transcript = text(value.transcript) ?? '';
    out.slides = docRef(value.slides) ?? null;
    if (isObject(value.generated)) {
      for (const make of MAKE_KINDS) {
        const entry = value.generated[make];
        if (isObject(entry)) out.generated[make] = { ...entry };
      }
    }
  } else {
    out.questions = docRef(value.questions) ?? null;
    out.solutionFile = docRef(value.solutionFile) ?? null;
    out.attempt = text(value.attempt) ?? '';
    out.solution = text(value.solution) ?? '';
    out.review = text(value.review) ?? '';
    out.flagged = value.flagged === true;
  }
  return out;
}

// ---------------------------------------------------------------- course-site items

export type ItemClass = 'recording' | 'solution' | 'questions' | 'slides' | 'other';

const ITEM_CLASSES: ReadonlyArray<[ItemClass, RegExp]> = [
  ['recording', /echo\s*360|lecture capture|recording/],
  ['solution', /solution|answers|worked/],
  ['questions', /question|tutorial|workshop|problem set|exercise/],
  ['slides', /slide|deck|lecture|notes/],
];

/** The class of a course-site item from its title; the first match wins. */
export function classifyItem(title: string): ItemClass {
  const lower = String(title ?? '').toLowerCase();
  for (const [name, pattern] of ITEM_CLASSES) if (pattern.test(lower)) return name;
  return 'other';
}

export interface SiteItem {
  type: string;
  title: string;
  contentId: string | null;
  embeddedFileIds?: readonly string[];
  externalUrl?: string | null;
}

/** The file to download for an item, or null when it has none. */
export function itemFileId(item: SiteItem): string | null {
  if (item.type === 'File') return item.contentId || null;
  if (item.type === 'Page') return item.embeddedFileIds?.[0] ?? null;
  return null;
}

export function isDownloadable(item: SiteItem): boolean {
  return item.type === 'File' || (item.type === 'Page' && (item.embeddedFileIds?.length ?? 0) > 0);
}

/** The https link of an outside item, or null. */
export function outsideLink(item: SiteItem): string | null {
  if (item.type !== 'ExternalUrl') return null;
  const link = item.externalUrl ?? item.contentId ?? '';
  return /^https:\/\//i.test(link) ? link : null;
}
