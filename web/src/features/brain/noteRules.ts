// What the notes browser decides on its own: which notes it may change, the
// names it accepts, how a rename carries the title inside the note along, and
// the folder tree and recent list it draws from the index's listing.
import { cutWhole, dropDisguises, NAME_BYTES } from '@/domain/notes/names';
import { SHORT_MONTHS } from '@/ui';

export interface ListedNote {
  path: string;
  title: string;
  tags: string[];
  /** Seconds since the epoch. */
  mtime: number;
}

export const REASON_STORES = 'Tessel finds memories and chats by their file name, so manage them in the Memory and Chats tabs.';
export const REASON_OWN = 'Tessel keeps this note for itself.';
export const REASON_INBOX = 'Quick capture files into this note.';
export const REASON_UNIT_NOTES =
  "Tessel finds this note by where it sits in its unit, so it can't be renamed or deleted from Brain. If you wrote it in the unit's Weeks, under Notes without a week, change or delete it there.";
export const REASON_UNIT = "Tessel finds this note by where it sits in its unit, so it can't be renamed or deleted from Brain.";
export const REASON_INCOGNITO = "Incognito is on, so notes can't be changed.";

const UNIT_FOLDER = /^[A-Z]{4}\d{4}\//;
const UNIT_NOTES = /^[A-Z]{4}\d{4}\/Notes\//;

/** Why a note may not be renamed or deleted from the browser, or null when it may. */
export function protectedReason(path: string, incognito: boolean): string | null {
  const lower = path.toLowerCase();
  if (lower.startsWith('memory/') || lower.startsWith('chats/')) return REASON_STORES;
  if (lower.startsWith('_tessel/')) return REASON_OWN;
  if (lower === 'tessel inbox.md') return REASON_INBOX;
  if (UNIT_NOTES.test(path)) return REASON_UNIT_NOTES;
  if (UNIT_FOLDER.test(path)) return REASON_UNIT;
  if (incognito) return REASON_INCOGNITO;
  return null;
}

const FORBIDDEN = /[/\\:*?"<>|\u0000-\u001f\u007f]/;

/** The bytes a note's name may take: a file name's, less its ".md". */
const NOTE_NAME_BYTES = NAME_BYTES - '.md'.length;

/**
 * The cleaned note name, or the sentence saying what is wrong with it. A name
 * within 100 characters that would not fit a file name's bytes (99 emoji do
 * not) is cut on a whole character.
 */
export function checkName(raw: string): { name: string } | { error: string } {
  const typed = dropDisguises(raw).trim().replace(/\.md$/i, '').replace(/\s+/g, ' ').trim();
  if (typed === '') return { error: 'Give the note a name.' };
  if (FORBIDDEN.test(typed)) return { error: 'A note name can\'t hold / \\ : * ? " < > or |.' };
  if (typed.startsWith('.')) return { error: "A note name can't start with a full stop." };
  if (Array.from(typed).length > 100) return { error: 'Keep the name under 100 characters.' };
  return { name: cutWhole(typed, 100, NOTE_NAME_BYTES).trimEnd() };
}

export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1).replace(/\.md$/i, '');
}

export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at + 1);
}

// ---------------------------------------------------------------- title places

interface Place {
  /** Line index in the text split on "\n". */
  line: number;
  value: string;
  kind: 'front' | 'heading';
  quote: '"' | "'" | '';
  prefix: string;
}

function unquoteValue(raw: string): { value: string; quote: '"' | "'" | '' } {
  const v = raw.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    return { value: v.slice(1, -1).replace(/\\(.)/g, '$1'), quote: '"' };
  }
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) {
    return { value: v.slice(1, -1).replace(/''/g, "'"), quote: "'" };
  }
  return { value: v, quote: '' };
}

const NEEDS_QUOTES_START = /^[\s!&*\-?{}[\]|>'"%@`#,]/;

function needsQuotes(value: string): boolean {
  return value === '' || NEEDS_QUOTES_START.test(value) || / #/.test(value) || /: /.test(value) || /\s$/.test(value);
}

function encodeValue(value: string, quote: '"' | "'" | ''): string {
  if (quote === "'") return `'${value.replace(/'/g, "''")}'`;
  if (quote === '"' || needsQuotes(value)) return `"${value.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
  return value;
}

function titlePlaces(lines: string[]): Place[] {
  const places: Place[] = [];
  let bodyStart = 0;
  if (lines[0]?.trim() === '---') {
    const end = lines.findIndex((l, i) => i > 0 && l.trim() === '---');
    if (end > 0) {
      bodyStart = end + 1;
      for (let i = 1; i < end; i += 1) {
        const m = /^(title:\s*)(.*)$/.exec(lines[i]);
        if (m) {
          const { value, quote } = unquoteValue(m[2]);
          places.push({ line: i, value, kind: 'front', quote, prefix: m[1] });
          break;
        }
      }
    }
  }
  for (let i = bodyStart; i < lines.length; i += 1) {
    const m = /^# (.*)$/.exec(lines[i]);
    if (m) {
      places.push({ line: i, value: m[1].trim(), kind: 'heading', quote: '', prefix: '# ' });
      break;
    }
  }
  return places;
}

/** The note's first written title, when there is one. */
export function writtenTitle(text: string): string | null {
  return titlePlaces(text.split('\n'))[0]?.value ?? null;
}

/** The text with every title place that reads as the old file name carrying the new name, or null when none did. */
export function retitle(text: string, oldName: string, newName: string): string | null {
  const lines = text.split('\n');
  let changed = false;
  for (const place of titlePlaces(lines)) {
    if (place.value !== oldName) continue;
    const cr = lines[place.line].endsWith('\r') ? '\r' : '';
    lines[place.line] = place.prefix + (place.kind === 'front' ? encodeValue(newName, place.quote) : newName) + cr;
    changed = true;
  }
  return changed ? lines.join('\n') : null;
}

// ---------------------------------------------------------------- list and tree

/** The `count` latest-edited notes, newest first (ties in list order), in one pass without copying the list. */
export function recentNotes(notes: readonly ListedNote[], count = 6): ListedNote[] {
  const out: ListedNote[] = [];
  if (count <= 0) return out;
  for (const note of notes) {
    if (out.length === count && note.mtime <= out[count - 1].mtime) continue;
    let at = out.length;
    while (at > 0 && out[at - 1].mtime < note.mtime) at -= 1;
    out.splice(at, 0, note);
    if (out.length > count) out.pop();
  }
  return out;
}

export function mostRecentOther(notes: readonly ListedNote[], except: string): ListedNote | null {
  let best: ListedNote | null = null;
  for (const n of notes) if (n.path !== except && (!best || n.mtime > best.mtime)) best = n;
  return best;
}

export function dayMonth(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]}`;
}

export interface FolderNode {
  name: string;
  /** Folder path with a trailing "/", "" for the root. */
  path: string;
  folders: FolderNode[];
  notes: ListedNote[];
  /** Notes anywhere beneath. */
  count: number;
}

/**
 * The languages names are sorted in: the student's own, written as the web
 * view reports them. A system that names no language (the C or POSIX locale)
 * gives the web view nothing a collator knows, and it then compares code
 * points ("Zebra" before "apple"), so English collation stands in.
 */
export function collationLocales(languages: readonly string[]): string[] {
  const known = languages
    .map((l) => l.split('.')[0].split('@')[0].replace(/_/g, '-'))
    .filter((l) => l !== '' && !/^(c|posix)$/i.test(l))
    .flatMap((l) => {
      try {
        return Intl.Collator.supportedLocalesOf([l]);
      } catch {
        return [];
      }
    });
  return known.length > 0 ? known : ['en'];
}

/** Folder and note names in the student's order, digits as numbers. */
export function nameCollator(languages: readonly string[]): Intl.Collator {
  return new Intl.Collator(collationLocales(languages), { sensitivity: 'base', numeric: true });
}

const systemLanguages = (): readonly string[] =>
  typeof navigator === 'undefined' ? [] : navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : [];

// One collator for every comparison: localeCompare with options builds a new
// one per call, which on a large folder is most of the tree's cost.
const names = nameCollator(systemLanguages());
const byName = names.compare;

// The listing stays the same array while no note changes, so a tree built
// once serves every later visit.
const trees = new WeakMap<readonly ListedNote[], FolderNode>();

export function buildTree(notes: readonly ListedNote[]): FolderNode {
  let tree = trees.get(notes);
  if (!tree) {
    tree = treeOf(notes);
    trees.set(notes, tree);
  }
  return tree;
}

function treeOf(notes: readonly ListedNote[]): FolderNode {
  const root: FolderNode = { name: '', path: '', folders: [], notes: [], count: 0 };
  const lookup = new Map<string, FolderNode>([['', root]]);
  for (const note of notes) {
    const segments = note.path.split('/');
    let node = root;
    node.count += 1;
    let path = '';
    for (const seg of segments.slice(0, -1)) {
      path += `${seg}/`;
      let next = lookup.get(path);
      if (!next) {
        next = { name: seg, path, folders: [], notes: [], count: 0 };
        lookup.set(path, next);
        node.folders.push(next);
      }
      next.count += 1;
      node = next;
    }
    node.notes.push(note);
  }
  const sort = (node: FolderNode) => {
    node.folders.sort((a, b) => byName(a.name, b.name));
    node.notes.sort((a, b) => byName(a.title, b.title));
    node.folders.forEach(sort);
  };
  sort(root);
  return root;
}

/** Every folder above a note, as tree paths. */
export function foldersAbove(path: string): string[] {
  const out: string[] = [];
  const segments = path.split('/').slice(0, -1);
  let at = '';
  for (const seg of segments) {
    at += `${seg}/`;
    out.push(at);
  }
  return out;
}

/** What a failed change says: the error's own sentence, or a plain one. */
export function messageOf(e: unknown): string {
  return e instanceof Error && e.message ? e.message : "That didn't work. Try again.";
}

/** How long a search box waits after the last keystroke before it searches. */
export const SEARCH_DELAY_MS = 250;

export function cut(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length > limit ? `${chars.slice(0, limit).join('')}…` : text;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** How long ago a time was, for the chat list: the assistant's one rule for a chat's age. */
export { ageLabel } from '@/domain/assistant/conversation/chatList';
