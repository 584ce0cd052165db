// Ranked full-text search over the index, with readable snippets.
import { splitFrontMatter } from './frontmatter';
import { TermIndex } from './termIndex';
import { getIndex, type NoteRecord, type VaultIndex } from './vaultIndex';

export interface NoteHit {
  path: string;
  title: string;
  snippet: string;
  score: number;
  mtime: number;
}

// Lower-cased texts, kept per note record so warm searches skip the work.
const lowered = new WeakMap<NoteRecord, { text: string; title: string; path: string }>();

function lowerOf(note: NoteRecord) {
  let held = lowered.get(note);
  if (!held) {
    held = { text: note.text.toLowerCase(), title: note.title.toLowerCase(), path: note.path.toLowerCase() };
    lowered.set(note, held);
  }
  return held;
}

function occurrences(text: string, term: string, cap: number): number {
  let count = 0;
  for (let at = text.indexOf(term); at >= 0 && count < cap; at = text.indexOf(term, at + term.length)) count += 1;
  return count;
}

/** The query's terms, or null when it is too short to search. */
function termsOf(query: string): string[] | null {
  const q = query.toLowerCase().trim();
  if (q.length < 2) return null;
  return q.split(/\s+/).filter(Boolean);
}

/** The ranked hits, cut to the limit, with their snippets. */
function ranked(scored: Array<{ note: NoteRecord; score: number }>, terms: string[], limit: number): NoteHit[] {
  scored.sort((a, b) => b.score - a.score || b.note.mtime - a.note.mtime);
  return scored.slice(0, Math.max(0, limit)).map(({ note, score }) => hitOf(note, score, terms));
}

function hitOf(note: NoteRecord, score: number, terms: string[]): NoteHit {
  return { path: note.path, title: note.title, snippet: snippet(plainText(note.text, note.title), terms), score, mtime: note.mtime };
}

/**
 * More notes than this without an entry in the term index (a first search
 * over a large folder): that search scans, and the term index takes the
 * notes in slices of SLICE_MS between other work.
 */
export const MOST_READ_AT_ONCE = 2_000;
const SLICE_MS = 12;

// One term index, for the notes folder searched last.
let terms: { root: string; index: TermIndex } | null = null;
let catching: { target: VaultIndex; done: Promise<void> } | null = null;

/** Forgets the term index (measurements start from nothing). */
export function resetTermIndex(): void {
  terms = null;
  catching = null;
}

function holder(root: string): TermIndex {
  if (!terms || terms.root !== root) {
    terms = { root, index: new TermIndex() };
    catching = null;
  }
  return terms.index;
}

/** The term index brought up to date with `index`. */
export function termIndexOf(index: VaultIndex): TermIndex {
  const held = holder(index.root);
  held.update(index);
  return held;
}

/** Brings the term index up to `index` in slices; the newest index asked for wins. */
function catchUpLater(index: VaultIndex): void {
  if (catching) {
    catching.target = index;
    return;
  }
  const held = holder(index.root);
  const run: { target: VaultIndex; done: Promise<void> } = { target: index, done: Promise.resolve() };
  run.done = new Promise<void>((finish) => {
    const step = (): void => {
      if (catching !== run || terms?.index !== held) return finish();
      if (held.catchUp(run.target, Date.now() + SLICE_MS, Date.now)) {
        catching = null;
        finish();
      } else {
        setTimeout(step, 0);
      }
    };
    setTimeout(step, 0);
  });
  catching = run;
}

/** Settles once the term index has caught up with what was searched (tests and measurements). */
export function termIndexSettled(): Promise<void> {
  return catching?.done ?? Promise.resolve();
}

/**
 * Ranked search through the term index: the same hits as scanning every
 * note. While the term index is far behind (a large folder's first search),
 * the search scans and the term index catches up in the background.
 */
export function searchIndex(index: VaultIndex, query: string, limit = 25): NoteHit[] {
  const words = termsOf(query);
  if (!words) return [];
  const held = holder(index.root);
  if (!held.near(index, MOST_READ_AT_ONCE)) {
    catchUpLater(index);
    return scan(index, words, limit, lowerOnce);
  }
  return termIndexOf(index)
    .top(index, words, limit)
    .map(({ note, score }) => hitOf(note, score, words));
}

/** Ranked search by reading every note's text: what the term index must agree with. */
export function scanIndex(index: VaultIndex, query: string, limit = 25): NoteHit[] {
  const terms = termsOf(query);
  if (!terms) return [];
  return scan(index, terms, limit, lowerOf);
}

/** Lower-cased texts for one search only, not kept. */
function lowerOnce(note: NoteRecord) {
  return { text: note.text.toLowerCase(), title: note.title.toLowerCase(), path: note.path.toLowerCase() };
}

function scan(index: VaultIndex, terms: string[], limit: number, lower: typeof lowerOf): NoteHit[] {
  const scored: Array<{ note: NoteRecord; score: number }> = [];
  for (const note of index.notes.values()) {
    const low = lower(note);
    let score = 0;
    let all = true;
    for (const term of terms) {
      const inTitle = low.title.includes(term);
      const inPath = low.path.includes(term);
      const count = occurrences(low.text, term, 10);
      if (!inTitle && !inPath && count === 0) {
        all = false;
        break;
      }
      score += (inTitle ? 10 : 0) + (inPath ? 4 : 0) + count;
    }
    if (all) scored.push({ note, score });
  }
  return ranked(scored, terms, limit);
}

export async function search(query: string, limit = 25): Promise<NoteHit[]> {
  const index = await getIndex();
  return searchIndex(index, query, limit);
}

// ---------------------------------------------------------------- plain text and snippets

const HR = /^\s*([-*_])(\s*\1){2,}\s*$/;
const TABLE_SEPARATOR = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)+\|?\s*$/;

function plainLine(raw: string): string {
  let line = raw;
  line = line.replace(/^ {0,3}#{1,6}\s+/, '');
  line = line.replace(/^(\s*>\s?)+/, '');
  line = line.replace(/^\s*(?:[-*+]|\d+[.)])\s+/, '');
  line = line.replace(/^\s*\[[ xX]\]\s*/, '');
  if (/^\s*\|.*\|\s*$/.test(line)) {
    line = line
      .trim()
      .slice(1, -1)
      .split('|')
      .map((c) => c.trim())
      .filter(Boolean)
      .join(' ');
  }
  line = line.replace(/!?\[\[([^\]|\n]*)\|([^\]\n]*)\]\]/g, '$2');
  line = line.replace(/!?\[\[([^\]\n]+)\]\]/g, '$1');
  line = line.replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1');
  line = line.replace(/\*\*|__|`/g, '');
  line = line.replace(/(^|[^\p{L}\p{N}*])\*(?=\S)([^*]*?\S)\*(?![\p{L}\p{N}*])/gu, '$1$2');
  line = line.replace(/(^|[^\p{L}\p{N}_])_(?=\S)([^_]*?\S)_(?![\p{L}\p{N}_])/gu, '$1$2');
  return line.trim();
}

/** A note's readable text: no front matter, marks or link syntax, one line. */
export function plainText(text: string, title: string): string {
  let { body } = splitFrontMatter(text);
  for (let i = 0; i < 3; i += 1) {
    const next = splitFrontMatter(body);
    if (!next.block) break;
    body = next.body;
  }
  const lines: string[] = [];
  for (const raw of body.replace(/<!--[\s\S]*?-->/g, ' ').split('\n')) {
    if (HR.test(raw) || TABLE_SEPARATOR.test(raw)) continue;
    const line = plainLine(raw);
    if (line === '' || HR.test(line) || TABLE_SEPARATOR.test(line)) continue;
    lines.push(line);
  }
  if (lines.length && lines[0].toLowerCase() === title.toLowerCase()) lines.shift();
  return lines.join(' ').replace(/\s+/g, ' ').trim();
}

export function snippet(plain: string, terms: string[]): string {
  if (!plain) return '';
  const lower = plain.toLowerCase();
  let anchor = -1;
  for (const term of terms) {
    const at = lower.indexOf(term);
    if (at >= 0 && (anchor < 0 || at < anchor)) anchor = at;
  }
  if (anchor < 0) anchor = 0;
  let start = Math.max(0, anchor - 60);
  if (start > 0) {
    const space = plain.indexOf(' ', start - 1);
    if (space >= 0 && space < anchor) start = space + 1;
    start = Math.min(start, anchor);
  }
  let end = Math.min(plain.length, start + 200);
  if (end < plain.length) {
    const space = plain.lastIndexOf(' ', end - 1);
    if (space > anchor) end = space;
  }
  const slice = plain.slice(start, end).trim();
  return `${start > 0 ? '…' : ''}${slice}${end < plain.length ? '…' : ''}`;
}
