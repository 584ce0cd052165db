// The shapes of artifact content by kind: tables from markdown or CSV,
// flashcard decks, quizzes and study plans read from the model's text, each
// within its caps. The panel renders what these readers return, so what was
// checked when the model made the artifact is what the student sees.
import { delimitedRows } from '@/domain/documents/delimited';
import { parseJson, isRecord } from '@/domain/notes/json';
import { readReplyCards } from '@/domain/revision/cardReader';
import type { Card } from '@/domain/revision/types';

export const ARTIFACT_KINDS = ['document', 'table', 'code', 'flashcards', 'quiz', 'study_plan', 'page'] as const;
export type ArtifactKind = (typeof ARTIFACT_KINDS)[number];

export const KIND_LABELS: Record<ArtifactKind, string> = {
  document: 'Document',
  table: 'Table',
  code: 'Code',
  flashcards: 'Flashcards',
  quiz: 'Quiz',
  study_plan: 'Study plan',
  page: 'Page',
};

export function isArtifactKind(value: unknown): value is ArtifactKind {
  return typeof value === 'string' && (ARTIFACT_KINDS as readonly string[]).includes(value);
}

export const CONTENT_LIMIT = 60_000;
export const TABLE_COLUMNS = 20;
export const TABLE_CELL = 400;
export const TABLE_ROWS = 500;
export const QUIZ_QUESTIONS = 30;
export const PLAN_BLOCKS = 60;

/** CR LF and lone CR become LF; control characters other than TAB and line ends go. */
export function cleanContent(value: unknown): string {
  return (typeof value === 'string' ? value : '').replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '');
}

/** One line: control characters to spaces, white space collapsed, cut with "…" past the limit. */
export function cleanTitle(value: unknown, limit: number): string {
  const text = (typeof value === 'string' ? value : '').replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ').replace(/\s+/g, ' ').trim();
  return text.length > limit ? `${text.slice(0, limit - 1)}…` : text;
}

const cut = (value: string, limit: number) => (value.length > limit ? value.slice(0, limit) : value);

// ---------------------------------------------------------------- tables

export interface ArtifactTable {
  header: string[];
  rows: string[][];
}

function pipeCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith('|')) text = text.slice(1);
  if (text.endsWith('|') && !text.endsWith('\\|')) text = text.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === '\\' && text[i + 1] === '|') {
      cell += '|';
      i += 1;
    } else if (text[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += text[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

const SEPARATOR = /^:?-+:?$/;
const isSeparatorRow = (cells: string[]) => cells.length > 0 && cells.every((c) => SEPARATOR.test(c.replace(/\s+/g, '')));

function csvRows(text: string): string[][] {
  const rows: string[][] = [];
  for (const row of delimitedRows(text, { looseQuotes: true })) {
    const cells = row.map((f) => f.trim());
    if (cells.some((f) => f !== '')) rows.push(cells);
  }
  return rows;
}

/** The table a text holds (markdown first, then CSV), within the caps; null when it has no header and row. */
export function parseTable(content: string): ArtifactTable | null {
  const lines = cleanContent(content).split('\n').filter((l) => l.trim() !== '');
  let rows: string[][] = [];
  const piped = lines.filter((l) => l.includes('|'));
  if (piped.length >= 2) {
    rows = piped.map(pipeCells).filter((cells) => !isSeparatorRow(cells));
  } else if (lines.length >= 2 && lines[0].includes(',')) {
    rows = csvRows(lines.join('\n'));
  }
  if (rows.length < 2) return null;
  const width = Math.min(TABLE_COLUMNS, Math.max(...rows.map((r) => r.length)));
  const shape = (r: string[]) => Array.from({ length: width }, (_, i) => cut(r[i] ?? '', TABLE_CELL));
  return { header: shape(rows[0]), rows: rows.slice(1, 1 + TABLE_ROWS).map(shape) };
}

// ---------------------------------------------------------------- flashcards

export function parseFlashcards(content: string): Card[] {
  return readReplyCards(cleanContent(content));
}

// ---------------------------------------------------------------- quiz and study plan JSON

function jsonOf(content: string): unknown {
  let text = cleanContent(content).trim();
  const fence = /^```(?:json)?[ \t]*\n([\s\S]*?)\n?```$/i.exec(text);
  if (fence) text = fence[1].trim();
  try {
    return parseJson(text, 16);
  } catch {
    return undefined;
  }
}

function listOf(value: unknown, key: string): unknown[] {
  if (Array.isArray(value)) return value;
  if (isRecord(value) && Array.isArray(value[key])) return value[key] as unknown[];
  return [];
}

const str = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export interface QuizQuestion {
  q: string;
  options: string[];
  answer: number;
  why: string;
}

export function parseQuiz(content: string): QuizQuestion[] {
  const out: QuizQuestion[] = [];
  for (const item of listOf(jsonOf(content), 'questions').slice(0, QUIZ_QUESTIONS)) {
    if (!isRecord(item)) continue;
    const q = cut(str(item.q) || str(item.question), 400);
    const raw = item.options;
    if (!q || !Array.isArray(raw) || raw.length < 2 || raw.length > 8) continue;
    const options = raw.map((o) => cut(str(o), 240));
    if (options.some((o) => o === '')) continue;
    const answer = item.answer;
    if (typeof answer !== 'number' || !Number.isInteger(answer) || answer < 0 || answer >= options.length) continue;
    out.push({ q, options, answer, why: cut(str(item.why) || str(item.explanation), 600) });
  }
  return out;
}

export interface PlanBlock {
  date: string;
  start: string;
  end: string;
  unit: string | null;
  title: string;
  why: string;
}

function realDate(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

const CLOCK = /^([01]\d|2[0-3]):([0-5]\d)$/;

export function parseStudyPlan(content: string): PlanBlock[] {
  const out: PlanBlock[] = [];
  for (const item of listOf(jsonOf(content), 'blocks').slice(0, PLAN_BLOCKS)) {
    if (!isRecord(item)) continue;
    const date = str(item.date);
    const start = str(item.start);
    const end = str(item.end);
    const title = cleanTitle(item.title, 120);
    if (!realDate(date) || !CLOCK.test(start) || !CLOCK.test(end) || end <= start || !title) continue;
    const unit = /^[A-Za-z]{4}\d{4}$/.test(str(item.unit)) ? str(item.unit).toUpperCase() : null;
    out.push({ date, start, end, unit, title, why: cut(str(item.why), 200) });
  }
  return out.sort((a, b) => (a.date === b.date ? (a.start < b.start ? -1 : a.start > b.start ? 1 : 0) : a.date < b.date ? -1 : 1));
}

// ---------------------------------------------------------------- the check by kind

export const CONTENT_ERRORS = {
  empty: 'The content is empty.',
  long: 'The content is longer than 60,000 characters. Split it into two artifacts.',
  table: 'A table artifact must be a markdown table with a header row and at least one row.',
  flashcards: "A flashcards artifact must be cards written as 'Q: question' on one line and 'A: answer' on the next, with a blank line between cards.",
  quiz: 'A quiz artifact must be JSON: {"questions":[{"q":"...","options":["...","..."],"answer":0,"why":"..."}]}, with answer the index of the right option.',
  study_plan:
    'A study_plan artifact must be JSON: {"blocks":[{"date":"YYYY-MM-DD","start":"HH:MM","end":"HH:MM","unit":"ABCD1234","title":"...","why":"..."}]}, each block ending after it starts.',
} as const;

/** The first problem with a cleaned content for its kind, or null when it is sound. */
export function contentProblem(kind: ArtifactKind, content: string): string | null {
  if (content.trim() === '') return CONTENT_ERRORS.empty;
  if (content.length > CONTENT_LIMIT) return CONTENT_ERRORS.long;
  if (kind === 'table' && !parseTable(content)) return CONTENT_ERRORS.table;
  if (kind === 'flashcards' && parseFlashcards(content).length === 0) return CONTENT_ERRORS.flashcards;
  if (kind === 'quiz' && parseQuiz(content).length === 0) return CONTENT_ERRORS.quiz;
  if (kind === 'study_plan' && parseStudyPlan(content).length === 0) return CONTENT_ERRORS.study_plan;
  return null;
}
