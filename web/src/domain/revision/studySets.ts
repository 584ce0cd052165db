// Study sets: Markdown files in a unit's Revise folder that the student can
// read and edit anywhere, their reader and writer, the naming of new set
// files, the older per-session cards.md files (read only), and the filing of
// cards from other features.
import { notesEnv } from '@/domain/notes/env';
import { NotesError } from '@/domain/notes/errors';
import { splitFrontMatter } from '@/domain/notes/frontmatter';
import { keepVersion, strictRoot, withFallback } from '@/domain/notes/layout';
import { guardPath, join } from '@/domain/notes/values';
import { markStale, MAX_NOTE_BYTES, notesWhere, type NoteTextRecord } from '@/domain/notes/vaultIndex';
import { dayKey, looksLikeDay } from './dates';
import { newSchedule } from './schedule';
import { sessionPath } from './sessions';
import { invalidateReviseSources } from './sourcesCache';
import type { Card, LegacyCard, Question, Schedule, StudySet } from './types';

export const SET_TAGS = ['revise', 'alderplus', 'flashcards'];
export const MAX_SETS_PER_NAME = 999;

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();
const lines = (text: string) => text.replace(/\r\n?/g, '\n').split('\n');

const BOM = '\ufeff';
/** A byte-order mark in front of a file is no character of its text: it is read past and written back where it was. */
const splitBom = (text: string): [string, string] => (text.startsWith(BOM) ? [BOM, text.slice(1)] : ['', text]);

/**
 * A line of a back, an answer or a summary that the reader would take for a
 * heading of its own ("# ", "## " or "### ") is written with a backslash in
 * front, and a line that already starts with backslashes before such a
 * heading gets one more; the reader takes one away. So a card whose back
 * holds "## Method" is read back whole, and the cards after it stay cards.
 */
const HEADING_LIKE = /^\\*#{1,3}[ \t]/;
const ESCAPED = /^\\(\\*#{1,3}[ \t])/;
export const escapeBody = (text: string): string =>
  text
    .split('\n')
    .map((line) => (HEADING_LIKE.test(line) ? `\\${line}` : line))
    .join('\n');
const unescapeLine = (line: string): string => line.replace(ESCAPED, '$1');

// ---------------------------------------------------------------- paths

/** True for "…/Revise/{name}.md" (letter case ignored). */
export function isStudySetPath(path: string): boolean {
  return /(?:^|\/)revise\/[^/]+\.md$/i.test(path);
}

/** The unit of a path of exactly the shape "{UNIT}/Revise/{file}.md". */
export function unitOfSetPath(path: string): string | null {
  const parts = path.split('/');
  return parts.length === 3 && /^revise$/i.test(parts[1]) && /\.md$/i.test(parts[2]) ? parts[0].toUpperCase() : null;
}

/** The file-name stem of a title: plain ASCII letters and digits joined by "-". */
export function slug(title: string, nowMs: number): string {
  const base = title
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/['’]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
    .replace(/-+$/, '');
  return base || `note-${new Date(nowMs).toISOString().slice(0, 10)}`;
}

/** A free path for a new set: "{UNIT}/Revise/{slug}.md", then "-2" up to "-999". */
export async function setPath(unit: string | null, title: string, exists: (path: string) => Promise<boolean>, nowMs: number): Promise<string> {
  const base = slug(title.trim() || 'Untitled set', nowMs);
  const folder = unit ? `${unit}/Revise` : 'Revise';
  for (let n = 1; n <= MAX_SETS_PER_NAME; n += 1) {
    const path = `${folder}/${n === 1 ? base : `${base}-${n}`}.md`;
    if (!(await exists(path))) return path;
  }
  throw new NotesError(`There are already ${MAX_SETS_PER_NAME} sets called ${base} in that folder`);
}

// ---------------------------------------------------------------- file text

export function sourceValue(sources: readonly string[]): string {
  const joined = sources.map((s) => collapse(s).replace(/,/g, ' ')).join(', ');
  return `"${joined.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/** The file text of a set, in plain Markdown with a front-matter block. */
export function setText(set: StudySet, today: string): string {
  const out: string[] = ['---'];
  const tags = set.unit ? [...SET_TAGS, set.unit.toLowerCase()] : SET_TAGS;
  out.push(`tags: [${tags.join(', ')}]`);
  if (set.unit) out.push(`unit: ${set.unit}`);
  out.push(`created: ${set.created || today}`);
  if (set.ai) out.push('generated_by: tessel-ai');
  if (set.sources.length) out.push(`source: ${sourceValue(set.sources)}`);
  out.push('---', '', `# ${collapse(set.title) || 'Untitled set'}`, '');
  if (set.summary.trim()) out.push('## Summary', '', escapeBody(set.summary.trim()), '');
  if (set.cards.length) {
    out.push('## Cards', '');
    for (const card of set.cards) out.push(`### ${collapse(card.front)}`, escapeBody(card.back.trim()), '');
  }
  if (set.questions.length) {
    out.push('## Questions', '');
    for (const q of set.questions) out.push(`### ${collapse(q.prompt)}`, escapeBody(q.answer.trim()), '');
  }
  return out.join('\n');
}

// ---------------------------------------------------------------- reading

/** A front-matter value: "{key}: {value}", key in any case, one pair of outer quotes removed. */
export function frontValue(inner: string, key: string): string | undefined {
  const wanted = key.toLowerCase();
  for (const line of inner.split('\n')) {
    const m = /^\s*([^:\s]+)\s*:(.*)$/.exec(line);
    if (!m || m[1].toLowerCase() !== wanted) continue;
    return m[2].trim().replace(/^["']/, '').replace(/["']$/, '');
  }
  return undefined;
}

type Section = 'summary' | 'cards' | 'questions' | 'other' | null;

function sectionOf(name: string): Section {
  const key = collapse(name).toLowerCase().replace(/[:.]+$/, '');
  if (key === 'summary') return 'summary';
  if (key === 'cards' || key === 'flashcards') return 'cards';
  if (key === 'questions' || key === 'practice questions' || key === 'practice') return 'questions';
  return 'other';
}

function itemHead(text: string): string {
  let head = collapse(text).replace(/^\d+[.)]\s*/, '');
  const bold = /^\*\*(.*)\*\*$/.exec(head);
  if (bold) head = bold[1].trim();
  return head;
}

/** Parses a study-set file; the reader walks the lines once. */
export function readSet(path: string | null, text: string): StudySet {
  const { inner, body, block } = splitFrontMatter(splitBom(text)[1].replace(/\r\n?/g, '\n'));
  let title: string | null = null;
  let section: Section = null;
  const summary: string[] = [];
  const items: { cards: Array<{ head: string; body: string[] }>; questions: Array<{ head: string; body: string[] }> } = { cards: [], questions: [] };
  const unread = new Set<string>();
  for (const line of lines(body)) {
    const h1 = /^#[ \t]+(.*)$/.exec(line);
    if (h1) {
      if (title === null) title = collapse(h1[1]);
      else unread.add('a second title');
      section = null;
      continue;
    }
    const h2 = /^##[ \t]+(.*)$/.exec(line);
    if (h2) {
      section = sectionOf(h2[1]);
      if (section === 'other') unread.add(`the section "${collapse(h2[1])}"`);
      continue;
    }
    if (section === 'summary') {
      summary.push(unescapeLine(line));
      continue;
    }
    if (section === 'cards' || section === 'questions') {
      const h3 = /^###[ \t]+(.*)$/.exec(line);
      const list = items[section];
      if (h3) list.push({ head: itemHead(h3[1]), body: [] });
      else if (list.length) list[list.length - 1].body.push(unescapeLine(line));
      else if (line.trim()) unread.add(`text before the first ${section === 'cards' ? 'card' : 'question'}`);
      continue;
    }
    if (section === null && line.trim()) unread.add('text outside the sections');
  }
  const finished = (list: Array<{ head: string; body: string[] }>) =>
    list.flatMap((item) => {
      const back = item.body.join('\n').trim();
      if (!item.head || !back) {
        unread.add('an item without a question or an answer');
        return [];
      }
      return [{ head: item.head, back }];
    });
  const cards: Card[] = finished(items.cards).map((i) => ({ front: i.head, back: i.back }));
  const questions: Question[] = finished(items.questions).map((i) => ({ prompt: i.head, answer: i.back }));
  const fm = block ? inner : '';
  const unitValue = frontValue(fm, 'unit');
  const fileName = path ? path.slice(path.lastIndexOf('/') + 1).replace(/\.md$/i, '') : '';
  const set: StudySet = {
    path,
    unit: unitValue ? unitValue.toUpperCase() : path ? unitOfSetPath(path) : null,
    title: title || fileName || 'Untitled set',
    summary: summary.join('\n').trim(),
    cards,
    questions,
    ai: frontValue(fm, 'generated_by') === 'tessel-ai',
    created: frontValue(fm, 'created') ?? '',
    sources: (frontValue(fm, 'source') ?? '')
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean),
  };
  if (unread.size) set.unread = [...unread];
  return set;
}

// ---------------------------------------------------------------- rewriting a set in place

/** A line of rewritten front matter: the index of an old line kept as written, or a new line. */
type FrontLine = number | string;

type Entry = { key: string | null; lines: number[] };

/** Front-matter entries: a "key:" line with the indented or "- " lines under it. */
function frontEntries(inner: readonly string[]): Entry[] {
  const entries: Entry[] = [];
  inner.forEach((line, i) => {
    const m = /^([^\s:#-][^:]*?)\s*:/.exec(line);
    const last = entries[entries.length - 1];
    if (!m && last && /^(\s|-\s|-$)/.test(line)) last.lines.push(i);
    else entries.push({ key: m ? m[1].toLowerCase() : null, lines: [i] });
  });
  return entries;
}

/** The lines between a front-matter block's markers (none for "---" right after "---"). */
const innerLines = (block: string) => block.split('\n').slice(1, -1);

/**
 * The front matter of a set being rewritten, or null when it stays as it is.
 * Every line the student wrote stays; a key Tessel keeps is set, added or
 * removed only when the set's value differs from what the file says, and
 * tags are the student's.
 */
function rewriteFrontMatter(inner: readonly string[], old: StudySet, set: StudySet): FrontLine[] | null {
  const changed = new Map<string, string | null>();
  if (set.unit !== old.unit) changed.set('unit', set.unit ? `unit: ${set.unit}` : null);
  if (set.created !== '' && set.created !== old.created) changed.set('created', `created: ${set.created}`);
  if (set.ai !== old.ai) changed.set('generated_by', set.ai ? 'generated_by: tessel-ai' : null);
  if (sourceValue(set.sources) !== sourceValue(old.sources)) changed.set('source', set.sources.length ? `source: ${sourceValue(set.sources)}` : null);
  if (changed.size === 0) return null;
  const out: FrontLine[] = [];
  const seen = new Set<string>();
  for (const entry of frontEntries(inner)) {
    const key = entry.key;
    // The reader takes the first of a repeated key; the others stay as written.
    if (key === null || !changed.has(key) || seen.has(key)) {
      out.push(...entry.lines);
      continue;
    }
    seen.add(key);
    const line = changed.get(key);
    if (line) out.push(line);
  }
  for (const [key, line] of changed) if (!seen.has(key) && line) out.push(line);
  return out;
}

interface OldItem {
  head: string;
  back: string;
  lines: string[];
  /** The reader kept it: it has a head and a body. */
  kept: boolean;
}

interface OldSection {
  kind: Section;
  lines: string[];
  items: OldItem[];
}

/** The body cut where the reader cuts it, every line kept as written. */
function bodyParts(body: string): { lead: string[]; title: string | null; sections: OldSection[] } {
  const lead: string[] = [];
  let title: string | null = null;
  const sections: OldSection[] = [];
  for (const line of body.split('\n')) {
    const section = sections[sections.length - 1];
    const h1 = /^#[ \t]+(.*)$/.exec(line);
    const h2 = /^##[ \t]+(.*)$/.exec(line);
    if (h1 && title === null && !section) {
      title = collapse(h1[1]);
      lead.push(line);
    } else if (h2) {
      sections.push({ kind: sectionOf(h2[1]), lines: [line], items: [] });
    } else if (!section) {
      lead.push(line);
    } else {
      section.lines.push(line);
      const h3 = /^###[ \t]+(.*)$/.exec(line);
      if ((section.kind === 'cards' || section.kind === 'questions') && h3) section.items.push({ head: itemHead(h3[1]), back: '', lines: [line], kept: false });
      else if (section.items.length) section.items[section.items.length - 1].lines.push(line);
    }
  }
  for (const section of sections) {
    for (const item of section.items) {
      item.back = item.lines.slice(1).map(unescapeLine).join('\n').trim();
      item.kept = item.head !== '' && item.back !== '';
    }
  }
  return { lead, title, sections };
}

/** The section's own lines before its first item. */
const sectionHead = (section: OldSection) => section.lines.slice(0, section.lines.length - section.items.reduce((n, i) => n + i.lines.length, 0));

/** A heading in the form the student gave another: its numbering and bold kept. */
function headingLike(line: string, head: string): string {
  const m = /^(###[ \t]+)(\d+[.)][ \t]*)?(.*?)[ \t]*$/.exec(line);
  if (!m) return `### ${head}`;
  const bold = /^\*\*.*\*\*$/.test(m[3]);
  return `${m[1]}${m[2] ?? ''}${bold ? `**${head}**` : head}`;
}

/** Lines with new text in place of their content, the blank lines around it as they were. */
function replaceContent(lines: readonly string[], content: string): string[] {
  let a = 0;
  while (a < lines.length && lines[a].trim() === '') a += 1;
  let b = lines.length;
  while (b > a && lines[b - 1].trim() === '') b -= 1;
  return [...lines.slice(0, a), ...content.split('\n'), ...lines.slice(b)];
}

/** An item written over the one it replaces: what did not change stays byte for byte. */
function itemOver(old: OldItem, head: string, back: string): string[] {
  const heading = head === old.head ? old.lines[0] : headingLike(old.lines[0], head);
  const rest = old.lines.slice(1);
  return [heading, ...(back === old.back ? rest : replaceContent(rest, escapeBody(back)))];
}

type NewItem = { head: string; back: string };

/**
 * Which old item each new one replaces: the same item first, then one with
 * the same head (its body edited), then the one at the same place (its head
 * edited); null for a new item. Linear in the number of items.
 */
function matchItems(pool: readonly OldItem[], items: readonly NewItem[]): Array<OldItem | null> {
  const used = new Set<OldItem>();
  const match: Array<OldItem | null> = items.map(() => null);
  const by = (key: (i: { head: string; back: string }) => string) => {
    const queues = new Map<string, OldItem[]>();
    for (const o of pool) {
      if (used.has(o)) continue;
      const k = key(o);
      const q = queues.get(k);
      if (q) q.push(o);
      else queues.set(k, [o]);
    }
    items.forEach((item, i) => {
      if (match[i]) return;
      const q = queues.get(key(item));
      const o = q?.shift();
      if (o) {
        match[i] = o;
        used.add(o);
      }
    });
  };
  by((i) => `${i.head}\n${i.back}`);
  by((i) => i.head);
  items.forEach((_, i) => {
    const o = pool[i];
    if (!match[i] && o && !used.has(o)) {
      match[i] = o;
      used.add(o);
    }
  });
  return match;
}

const sameList = <T,>(a: readonly T[], b: readonly T[], key: (x: T) => string) => a.length === b.length && a.every((x, i) => key(x) === key(b[i]));

/** True when writing the set would say nothing the file does not say already. */
function sameAsFile(old: StudySet, set: StudySet): boolean {
  const card = (c: Card) => `${collapse(c.front)}\n${c.back.trim()}`;
  const question = (q: Question) => `${collapse(q.prompt)}\n${q.answer.trim()}`;
  return (
    old.unit === set.unit &&
    old.title === (collapse(set.title) || 'Untitled set') &&
    old.summary === set.summary.trim() &&
    old.ai === set.ai &&
    (set.created === '' || old.created === set.created) &&
    sourceValue(old.sources) === sourceValue(set.sources) &&
    sameList(old.cards, set.cards, card) &&
    sameList(old.questions, set.questions, question)
  );
}

/**
 * The text of a set written over the file it was read from. Only what was
 * changed in Tessel moves: the student's front matter, tags, sections,
 * headings (numbered or bold), unread items and line ends stay as written,
 * and a set with nothing changed is written back byte for byte. Changed
 * items keep their place and form; new ones are written in Tessel's own
 * form after the item before them.
 */
export function rewriteSetText(previous: string, set: StudySet): string {
  const [bom, unmarked] = splitBom(previous);
  if (bom) return bom + rewriteSetText(unmarked, set);
  // Lines written anew end the way the file's first line does.
  const eol = /\r?\n/.exec(previous)?.[0] ?? '\n';
  const text = previous.replace(/\r\n?/g, '\n');
  const old = readSet(set.path, text);
  if (sameAsFile(old, set)) return previous;
  const { block, body } = splitFrontMatter(text);
  const gap = block ? text.slice(block.length, text.length - body.length) : '';
  const oldFront = block ? innerLines(block) : [];
  const front = rewriteFrontMatter(oldFront, old, set)?.map((line) => (typeof line === 'number' ? oldFront[line] : line)) ?? null;
  const { lead, title, sections } = bodyParts(body);
  const wantedTitle = collapse(set.title) || 'Untitled set';
  let head = lead;
  if (wantedTitle !== old.title) {
    head = title === null ? [`# ${wantedTitle}`, '', ...lead] : lead.map((line) => (/^#[ \t]+/.test(line) && collapse(line.replace(/^#[ \t]+/, '')) === title ? `# ${wantedTitle}` : line));
  }
  const content: Record<'cards' | 'questions', NewItem[]> = {
    cards: set.cards.map((c) => ({ head: collapse(c.front), back: c.back.trim() })),
    questions: set.questions.map((q) => ({ head: collapse(q.prompt), back: q.answer.trim() })),
  };
  const fresh = (items: readonly NewItem[]) => items.flatMap((i) => [`### ${i.head}`, escapeBody(i.back), '']);
  // New items follow a blank line, even after an item the file ends without one.
  const pushFresh = (lines: string[], items: readonly NewItem[]) => {
    if (!items.length) return;
    if (lines.length && lines[lines.length - 1].trim() !== '') lines.push('');
    lines.push(...fresh(items));
  };

  // Each kept old item's new lines, and the new items that follow it.
  const over = new Map<OldItem, string[]>();
  const after = new Map<OldItem | null, NewItem[]>();
  const first = new Map<'cards' | 'questions', NewItem[]>();
  for (const kind of ['cards', 'questions'] as const) {
    const pool = sections.filter((s) => s.kind === kind).flatMap((s) => s.items.filter((i) => i.kept));
    const items = content[kind];
    const match = matchItems(pool, items);
    let anchor: OldItem | null = null;
    items.forEach((item, i) => {
      const o = match[i];
      if (o) {
        over.set(o, itemOver(o, item.head, item.back));
        anchor = o;
      } else if (anchor) {
        after.set(anchor, [...(after.get(anchor) ?? []), item]);
      } else {
        first.set(kind, [...(first.get(kind) ?? []), item]);
      }
    });
  }

  const bodyLines = [...head];
  const written = new Set<Section>();
  let summaryWritten = false;
  for (const section of sections) {
    const kind = section.kind;
    if (kind === 'summary') {
      if (summaryWritten || !set.summary.trim()) continue; // a repeated section was read into the first
      summaryWritten = true;
      const oldSummary = section.lines.slice(1).map(unescapeLine).join('\n').trim();
      bodyLines.push(...(oldSummary === set.summary.trim() ? section.lines : [section.lines[0], ...replaceContent(section.lines.slice(1), escapeBody(set.summary.trim()))]));
      continue;
    }
    if (kind !== 'cards' && kind !== 'questions') {
      bodyLines.push(...section.lines);
      continue;
    }
    const lines: string[] = [...sectionHead(section)];
    if (!written.has(kind)) pushFresh(lines, first.get(kind) ?? []);
    for (const item of section.items) {
      if (!item.kept) lines.push(...item.lines);
      else if (over.has(item)) lines.push(...(over.get(item) as string[]));
      pushFresh(lines, after.get(item) ?? []);
    }
    // A section whose every item was deleted in Tessel goes with them.
    const empty = content[kind].length === 0 && section.items.length > 0 && section.items.every((i) => i.kept);
    if (!empty) bodyLines.push(...lines);
    written.add(kind);
  }
  const missing: Array<[string, string[]]> = [];
  if (!summaryWritten && set.summary.trim() && !sections.some((s) => s.kind === 'summary')) missing.push(['Summary', [escapeBody(set.summary.trim()), '']]);
  if (!written.has('cards') && content.cards.length) missing.push(['Cards', fresh(content.cards)]);
  if (!written.has('questions') && content.questions.length) missing.push(['Questions', fresh(content.questions)]);
  for (const [name, lines] of missing) {
    if (bodyLines.length && bodyLines[bodyLines.length - 1] === '') bodyLines.pop();
    if (bodyLines.length && bodyLines[bodyLines.length - 1] !== '') bodyLines.push('');
    bodyLines.push(`## ${name}`, '', ...lines);
  }
  const top = front === null ? (block ? `${block}${gap}` : '') : `---\n${front.join('\n')}\n---${block ? gap : '\n'}`;
  const out = `${top}${bodyLines.join('\n')}`;
  return eol === '\n' ? out : out.replace(/\n/g, eol);
}

// ---------------------------------------------------------------- listing

function sortSets(sets: StudySet[]): StudySet[] {
  return sets.sort((a, b) => (a.created !== b.created ? (a.created < b.created ? 1 : -1) : a.title.localeCompare(b.title)));
}

/** Every study set in the notes folder, newest first; only the given units' when a list is given. */
export async function listSets(units?: readonly string[] | null): Promise<StudySet[]> {
  return setsOf((await withFallback(() => notesWhere(isStudySetPath), null)) ?? [], units);
}

/** The study sets among notes (of the given units; all when none is given). */
export function setsOf(notes: readonly NoteTextRecord[], units?: readonly string[] | null): StudySet[] {
  const wanted = units ? new Set(units.map((u) => u.toUpperCase())) : null;
  const sets: StudySet[] = [];
  for (const note of notes) {
    if (!isStudySetPath(note.path)) continue;
    const set = { ...readSet(note.path, note.text), text: note.text };
    if (wanted && (!set.unit || !wanted.has(set.unit))) continue;
    sets.push(set);
  }
  return sortSets(sets);
}

// ---------------------------------------------------------------- direct reads and writes

/** A regular file's text within the size limit; null when nothing is there. */
async function readExisting(full: string): Promise<string | null> {
  const { files } = notesEnv();
  if (!(await files.exists(full))) return null;
  const info = await files.stat(full);
  if (!info.isFile) throw new NotesError('That study set is not a file');
  if (info.size > MAX_NOTE_BYTES) throw new NotesError('That study set is too large to read');
  return files.readText(full);
}

async function ensureParent(full: string): Promise<void> {
  const parent = full.slice(0, full.lastIndexOf('/'));
  const { files } = notesEnv();
  if (parent && !(await files.exists(parent))) await files.mkdir(parent, { recursive: true });
}

const changedMessage = (path: string) => `${path} changed while Tessel was writing it, so it was left as it is. Try again`;

/**
 * Replaces a file's text, but only when it still holds what the caller read
 * (`expected`: null for "nothing there"). The write itself lands whole.
 */
async function replaceIfUnchanged(root: string, rel: string, expected: string | null, text: string): Promise<void> {
  const full = join(root, guardPath(rel));
  const { files } = notesEnv();
  await ensureParent(full);
  if (expected === null) {
    try {
      await files.writeText(full, text, { createNew: true });
    } catch (error) {
      if (await files.exists(full).catch(() => false)) throw new NotesError(changedMessage(rel));
      throw error;
    }
    return;
  }
  if ((await readExisting(full)) !== expected) throw new NotesError(changedMessage(rel));
  if (/^generated_by\s*:\s*["']?tessel-ai/im.test(splitFrontMatter(expected).inner) && expected !== text) await keepVersion(full);
  await files.writeText(full, text);
}

export interface FileSetOptions {
  /** The file's text when the editor opened it (the set's own text when not given): the write is refused if the file has changed since. */
  base?: string | null;
}

/**
 * Writes a set (at a new free path when it has none) and returns it with its
 * path, date and the text now in the file. A set read from a file is written
 * over it, changing only what was changed in Tessel.
 */
export async function fileSet(set: StudySet, nowMs: number = notesEnv().now(), options: FileSetOptions = {}): Promise<StudySet> {
  const root = await strictRoot();
  const { files } = notesEnv();
  const today = dayKey(new Date(nowMs));
  const created = set.created || today;
  if (set.path) {
    const rel = guardPath(set.path);
    const current = await readExisting(join(root, rel));
    const base = options.base !== undefined ? options.base : set.text;
    if (base !== undefined && current !== base) throw new NotesError(changedMessage(rel));
    const filed: StudySet = { ...set, path: rel, created: current === null ? created : set.created || readSet(rel, current).created };
    delete filed.unread;
    delete filed.text;
    const text = current === null ? setText(filed, today) : rewriteSetText(current, filed);
    if (text !== current) await replaceIfUnchanged(root, rel, current, text);
    markStale();
    invalidateReviseSources();
    return { ...filed, text };
  }
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const rel = await setPath(set.unit, set.title, (p) => files.exists(join(root, p)), nowMs);
    const filed: StudySet = { ...set, path: rel, created };
    delete filed.unread;
    delete filed.text;
    const text = setText(filed, today);
    try {
      await replaceIfUnchanged(root, rel, null, text);
    } catch (error) {
      if (error instanceof NotesError && attempt < 2) continue; // another writer took the name first
      throw error;
    }
    markStale();
    invalidateReviseSources();
    return { ...filed, text };
  }
  throw new NotesError('There is no free name left for that set');
}

export async function deleteSet(path: string): Promise<void> {
  const root = await strictRoot();
  const rel = guardPath(path);
  if (!isStudySetPath(rel)) throw new NotesError('That file is not a study set');
  const { files } = notesEnv();
  const full = join(root, rel);
  if (await files.exists(full)) await files.remove(full);
  markStale();
  invalidateReviseSources();
}

// ---------------------------------------------------------------- filing cards

export interface FileRequest {
  unit: unknown;
  week?: unknown;
  stream?: unknown;
  source?: unknown;
}

/**
 * Adds new cards to an existing set file without rewriting what is there:
 * the cards go after the last item of its cards section (or a new section),
 * and the front matter gains the assistant mark and the source. Every other
 * byte, the student's own lines, line ends and a missing last line end
 * included, stays as it was; new lines end the way the file's first line does.
 */
export function appendCards(marked: string, cards: readonly Card[], sources: readonly string[]): string {
  const [bom, text] = splitBom(marked);
  const eol = /\r\n?|\n/.exec(text)?.[0] ?? '\n';
  // Each line with its own end; the same lines as the text with line ends made "\n".
  const parts = text.split(/(\r\n|\r|\n)/);
  const content = parts.filter((_, i) => i % 2 === 0);
  const rows = content.map((line, i) => line + (parts[2 * i + 1] ?? ''));
  const normal = content.join('\n');
  const old = readSet(null, normal);
  const { block } = splitFrontMatter(normal);
  const oldFront = block ? innerLines(block) : [];
  const front = rewriteFrontMatter(oldFront, old, { ...old, ai: true, sources: [...sources] });
  const frontRows = (front ?? []).map((line) => (typeof line === 'number' ? rows[line + 1] : line + eol));

  // The body starts after the closing marker's line.
  const start = block ? oldFront.length + 2 : 0;
  let inCards = false;
  let end = -1;
  for (let i = start; i < content.length; i += 1) {
    const h2 = /^##[ \t]+(.*)$/.exec(content[i]);
    if (/^#[ \t]/.test(content[i]) || h2) {
      if (inCards) end = i;
      inCards = !!h2 && sectionOf(h2[1]) === 'cards';
    }
  }
  if (inCards) end = content.length;
  const added = cards.flatMap((c) => ['', `### ${collapse(c.front)}`, ...escapeBody(c.back.trim().replace(/\r\n?/g, '\n')).split('\n')]);
  if (end < 0) {
    end = content.length;
    added.unshift('', '## Cards');
  }
  // New lines go after the section's last written line, before the blank lines that close it.
  let at = end;
  while (at > start && content[at - 1].trim() === '') at -= 1;
  const addedRows = added.map((line) => line + eol);
  const before = rows.slice(0, at);
  if (at === rows.length && before.length) {
    // The file has no last line end: the new lines keep it that way.
    before[before.length - 1] += eol;
    addedRows[addedRows.length - 1] = added[added.length - 1];
  }
  const out = [...before, ...addedRows, ...rows.slice(at)];
  if (block) return bom + (front ? [out[0], ...frontRows, ...out.slice(oldFront.length + 1)].join('') : out.join(''));
  return bom + ['---' + eol, ...frontRows, '---' + eol, content[0] === '' ? '' : eol, ...out].join('');
}

function cleanCards(cards: readonly unknown[], taken: Set<string>): Card[] {
  const out: Card[] = [];
  for (const raw of cards) {
    if (typeof raw !== 'object' || raw === null) continue;
    const { front, back } = raw as { front?: unknown; back?: unknown };
    const f = collapse(typeof front === 'string' ? front : '');
    const b = (typeof back === 'string' ? back : '').trim();
    if (!f || !b || taken.has(f.toLowerCase())) continue;
    taken.add(f.toLowerCase());
    out.push({ front: f, back: b });
  }
  return out;
}

/** Files cards from the assistant or a week session; filing the same cards twice writes nothing. */
export async function fileCards(request: FileRequest, cards: readonly unknown[]): Promise<{ path: string }> {
  const unitText = typeof request.unit === 'string' ? request.unit.trim().toUpperCase() : request.unit;
  if (typeof unitText !== 'string' || !/^[A-Z]{4}\d{4}$/.test(unitText)) {
    throw new NotesError(`Cards need a unit code to be filed under, not ${JSON.stringify(request.unit) ?? String(request.unit)}`);
  }
  const unit = unitText;
  const week = request.week ?? null;
  if (week !== null && !(typeof week === 'number' && Number.isInteger(week) && week >= 1 && week <= 13)) {
    throw new NotesError('Cards can only be filed under teaching weeks 1 to 13');
  }
  const source = (typeof request.source === 'string' ? collapse(request.source) : '') || 'Tessel';
  const list = Array.isArray(cards) ? cards : [];
  const root = await strictRoot();
  const nowMs = notesEnv().now();
  const today = dayKey(new Date(nowMs));

  if (week === null) {
    const clean = cleanCards(list, new Set());
    if (!clean.length) throw new NotesError('There were no cards to file');
    const set: StudySet = { path: null, unit, title: source, summary: '', cards: clean, questions: [], ai: true, created: today, sources: [source] };
    const filed = await fileSet(set, nowMs);
    return { path: filed.path as string };
  }

  const stream = typeof request.stream === 'string' ? request.stream.trim().toLowerCase() : '';
  const name = `Week ${String(week).padStart(2, '0')}${/^[a-z]{1,20}$/.test(stream) ? ` ${stream}` : ''}`;
  const rel = `${unit}/Revise/${name}.md`;
  const full = join(root, rel);
  const existing = await readExisting(full);
  if (existing !== null) {
    const set = readSet(rel, existing);
    const clean = cleanCards(list, new Set(set.cards.map((c) => c.front.toLowerCase())));
    if (!clean.length) return { path: rel };
    const sources = set.sources.includes(source) ? set.sources : [...set.sources, source];
    await replaceIfUnchanged(root, rel, existing, appendCards(existing, clean, sources));
  } else {
    const clean = cleanCards(list, new Set());
    if (!clean.length) throw new NotesError('There were no cards to file');
    const set: StudySet = { path: rel, unit, title: name, summary: '', cards: clean, questions: [], ai: true, created: today, sources: [source] };
    await replaceIfUnchanged(root, rel, null, setText(set, today));
  }
  markStale();
  invalidateReviseSources();
  return { path: rel };
}

// ---------------------------------------------------------------- legacy cards.md

const INLINE = /<!--\s+tessel-sr\s+(.*?)\s*-->/;

/** The schedule in an inline comment, or null when the line holds none. */
export function inlineSchedule(line: string, today: string): Schedule | null {
  const m = INLINE.exec(line);
  if (!m) return null;
  const fields: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const pair of m[1].split(/\s+/)) {
    const at = pair.indexOf('=');
    if (at <= 0) continue;
    fields[pair.slice(0, at)] = pair.slice(at + 1);
  }
  const num = (key: string, fallback: number) => {
    const text = fields[key];
    if (text === undefined || text.trim() === '') return fallback;
    const n = Number(text);
    return Number.isFinite(n) ? n : fallback;
  };
  const out: Schedule = {
    due: fields.due !== undefined && looksLikeDay(fields.due) ? fields.due : today,
    interval: Math.max(0, num('interval', 0)),
    ease: Math.max(1.3, num('ease', 2.5)),
    reps: Math.max(0, num('reps', 0)),
    lapses: Math.max(0, num('lapses', 0)),
  };
  const g = fields.grade !== undefined && fields.grade.trim() !== '' ? Number(fields.grade) : NaN;
  if (Number.isInteger(g) && g >= 0 && g <= 5) out.lastGrade = g;
  return out;
}

/** The cards of one cards.md file at a session path. */
export function readLegacyCards(path: string, text: string, today: string): LegacyCard[] {
  const session = sessionPath(path);
  if (!session) return [];
  const { body } = splitFrontMatter(text.replace(/\r\n?/g, '\n'));
  const out: LegacyCard[] = [];
  let n = 0;
  let current: string[] | null = null;
  const finish = () => {
    if (!current) return;
    const [first, ...restLines] = current;
    const front = first.trim();
    let schedule: Schedule | null = null;
    const kept: string[] = [];
    for (const line of restLines) {
      if (!schedule) {
        const found = inlineSchedule(line, today);
        if (found) {
          schedule = found;
          continue;
        }
      }
      kept.push(line);
    }
    const back = kept.join('\n').trim();
    if (front && back) {
      out.push({
        id: `${path}#${n}`,
        unit: session.unit,
        week: session.week,
        kind: session.kind,
        path,
        front,
        back,
        schedule: schedule ?? newSchedule(today),
        inline: schedule !== null,
      });
    }
  };
  for (const line of body.split('\n')) {
    if (/^##[ \t]/.test(line)) {
      finish();
      n += 1;
      current = [line.slice(3)];
    } else if (current) {
      current.push(line);
    }
  }
  finish();
  return out;
}

/** Legacy cards of every unit, or one, for a day. */
export async function legacyCards(unit: string | null, today: string): Promise<LegacyCard[]> {
  return legacyOf((await withFallback(() => notesWhere(isCardsPath), null)) ?? [], unit, today);
}

const isCardsPath = (path: string) => /\/cards\.md$/i.test(path);

/** The notes every deck of the day is read from: the study sets and the cards.md files. */
export async function deckNotes(): Promise<NoteTextRecord[]> {
  return (await withFallback(() => notesWhere((path) => isStudySetPath(path) || isCardsPath(path)), null)) ?? [];
}

/** Legacy cards among notes, of every unit or one, for a day. */
export function legacyOf(notes: readonly NoteTextRecord[], unit: string | null, today: string): LegacyCard[] {
  const wanted = unit ? unit.toUpperCase() : null;
  const out: LegacyCard[] = [];
  for (const note of notes) {
    if (!isCardsPath(note.path)) continue;
    const session = sessionPath(note.path);
    if (!session || (wanted && session.unit !== wanted)) continue;
    out.push(...readLegacyCards(note.path, note.text, today));
  }
  return out;
}
