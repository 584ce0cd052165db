// The notes folder index: every note with its title, tags, text, resolved
// wiki links and backlinks, built by walking the folder, kept for 15 seconds
// and shared between callers.
import { cleanSettingValue } from '@/platform/settings/clean';
import { notesEnv } from './env';
import { DESKTOP_ONLY, NO_NOTES_FOLDER, NOTE_MISSING, NotesError, isNotesError } from './errors';
import type { ChangeFeed, NoteDirEntry, NoteFiles } from './files';
import { splitFrontMatter } from './frontmatter';
import { join } from './values';
import { reportError, reportTo } from '@/platform/shell/report';

export const NEVER_WALKED = ['node_modules', '_builds', 'dist', 'build', '__pycache__', 'venv'];
export const MAX_NOTE_BYTES = 1_048_576;
export const FRESH_MS = 15_000;
/**
 * How soon a folder that was not there is looked for again. A look is one
 * stat, nothing listed; a sync tool or a restore puts the folder back any
 * moment, and a note written then must still show within the 15 s.
 */
export const AWAY_LOOK_MS = 3_000;
export const READS_AT_ONCE = 16;
/** A note whose look-up and read take longer than this is left out of the build. */
export const READ_DEADLINE_MS = 10_000;
export const OWN_FOLDERS = ['_tessel', 'Chats', 'Memory'];
export const ALWAYS_INDEXED = ['_tessel', 'chats', 'memory', 'pim'];
export const INBOX = 'Tessel Inbox.md';
export const DEFAULT_FOLDER = 'Tessel';

export interface NoteRecord {
  path: string;
  title: string;
  mtime: number;
  tags: string[];
  text: string;
  rawLinks: string[];
  links: Record<string, string | null>;
}

export interface VaultIndex {
  root: string;
  name: string;
  notes: Map<string, NoteRecord>;
  /** target path -> source path -> context line */
  backlinks: Map<string, Map<string, string>>;
  includeWarning?: string;
}

// ---------------------------------------------------------------- parsing

function unquote(value: string): string {
  return value.replace(/^["']+|["']+$/g, '');
}

function tagsFrom(lines: string[]): string[] {
  const at = lines.findIndex((l) => /^tags:/.test(l));
  if (at < 0) return [];
  const value = lines[at].slice(5).trim();
  const bracket = /^\[(.*)\]$/.exec(value);
  if (bracket) {
    return bracket[1]
      .split(',')
      .map((t) => unquote(t.trim()).trim())
      .filter(Boolean);
  }
  if (value === '') {
    const items: string[] = [];
    for (let i = at + 1; i < lines.length && /^\s*-/.test(lines[i]); i += 1) {
      const item = unquote(lines[i].replace(/^\s*-/, '').trim()).trim();
      if (item) items.push(item);
    }
    return items;
  }
  return value
    .split(/[,\s]+/)
    .map((t) => unquote(t).trim())
    .filter(Boolean);
}

/** The first "title:" line's value, or "" when there is none or it is empty. */
function titleFrom(lines: string[]): string {
  for (const line of lines) {
    if (!/^title:/.test(line)) continue;
    return unquote(line.slice(6).trim()).trim();
  }
  return '';
}

/** Tags and title of the front matter, its lines split once for both. */
function frontMatterFields(inner: string): { tags: string[]; title: string } {
  const hasTags = inner.includes('tags:');
  const hasTitle = inner.includes('title:');
  if (!hasTags && !hasTitle) return { tags: [], title: '' };
  const lines = inner.split('\n');
  return { tags: hasTags ? tagsFrom(lines) : [], title: hasTitle ? titleFrom(lines) : '' };
}

// The characters of a tag after its first letter, for runs that leave ASCII;
// sticky, so it continues exactly where the plain-ASCII scan started.
const TAG_RUN = /[A-Za-z][\p{L}\p{N}_/-]*/uy;
const TAG_BLOCKER = /[\p{L}\p{N}_/&#]/u;

function isAsciiLetter(c: number): boolean {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

function isAsciiTagChar(c: number): boolean {
  return isAsciiLetter(c) || (c >= 48 && c <= 57) || c === 95 || c === 47 || c === 45;
}

/** A character just before "#" that makes it part of a word, a path or an entity, not a tag. */
function blocksTag(body: string, at: number): boolean {
  const c = body.charCodeAt(at);
  if (c < 128) return isAsciiLetter(c) || (c >= 48 && c <= 57) || c === 95 || c === 47 || c === 38 || c === 35;
  return TAG_BLOCKER.test(body[at]);
}

/**
 * "#tag" words of the body. A Unicode-aware expression over every note was
 * the largest cost of a build, so "#" is found with indexOf and a tag's ASCII
 * run is read by hand; only a run that leaves ASCII goes to the expression.
 * A tag run never holds "#", so every "#" can be judged on its own.
 */
function inlineTags(body: string, out: string[]): void {
  const n = body.length;
  for (let at = body.indexOf('#'); at >= 0; at = body.indexOf('#', at + 1)) {
    if (!isAsciiLetter(body.charCodeAt(at + 1))) continue;
    if (at > 0 && blocksTag(body, at - 1)) continue;
    let end = at + 2;
    while (end < n && isAsciiTagChar(body.charCodeAt(end))) end += 1;
    if (end < n && body.charCodeAt(end) >= 128) {
      TAG_RUN.lastIndex = at + 1;
      const m = TAG_RUN.exec(body);
      end = at + 1 + (m ? m[0].length : 1);
    }
    out.push(body.slice(at + 1, end));
    at = end - 1;
  }
}

/**
 * The targets of "[[...]]" and "![[...]]" links in text order, with where each
 * "[[" starts (the backlink context is read there). A target is one or more
 * characters other than "]" and line ends, closed by "]]"; a failed opening
 * lets the next "[[" try, as a left-to-right match would.
 */
function wikiLinks(text: string, targets: string[], starts: number[]): void {
  const n = text.length;
  let at = text.indexOf('[[');
  while (at >= 0) {
    let end = at + 2;
    for (; end < n; end += 1) {
      const c = text.charCodeAt(end);
      if (c === 93 || c === 10 || c === 13) break;
    }
    if (end > at + 2 && text.charCodeAt(end) === 93 && text.charCodeAt(end + 1) === 93) {
      targets.push(text.slice(at + 2, end));
      starts.push(at);
      at = text.indexOf('[[', end + 2);
    } else {
      at = text.indexOf('[[', at + 1);
    }
  }
}

function titleOf(fromFrontMatter: string, body: string, fileName: string): string {
  if (fromFrontMatter) return fromFrontMatter;
  // Only lines starting with "#" can be headings; the rest of the body is skipped unsplit.
  for (let at = body.charCodeAt(0) === 35 ? 0 : body.indexOf('\n#'); at >= 0; at = body.indexOf('\n#', at + 1)) {
    const start = body.charCodeAt(at) === 35 ? at : at + 1;
    const end = body.indexOf('\n', start);
    const m = /^#\s+(\S.*)$/.exec(body.slice(start, end < 0 ? body.length : end));
    if (m) return m[1].trim();
    if (end < 0) break;
    at = end - 1;
  }
  return fileName.replace(/\.md$/, '');
}

/** The tags without repeats, first place kept. */
function distinct(tags: string[]): string[] {
  if (tags.length < 2) return tags;
  if (tags.length > 16) return [...new Set(tags)];
  const out: string[] = [];
  for (const t of tags) if (!out.includes(t)) out.push(t);
  return out;
}

/** What a note's text says of itself, found in one pass. */
interface Fields {
  title: string;
  tags: string[];
  rawLinks: string[];
  /** Where each raw link's "[[" starts in the text, in the order of rawLinks. */
  linkStarts: number[];
}

function fieldsOf(text: string, fileName: string): Fields {
  const { inner, body } = splitFrontMatter(text);
  const front = frontMatterFields(inner);
  const found = front.tags;
  inlineTags(body, found);
  const rawLinks: string[] = [];
  const linkStarts: number[] = [];
  wikiLinks(text, rawLinks, linkStarts);
  return { title: titleOf(front.title, body, fileName), tags: distinct(found), rawLinks, linkStarts };
}

/**
 * A note's text as read, with its fields worked out the first time someone
 * asks for them. Kept between builds while the file is unchanged, so a text
 * is parsed at most once however often the folder is indexed; a build that
 * nobody reads titles or links from parses nothing.
 */
export class NoteText {
  private found: Fields | undefined;
  constructor(
    readonly text: string,
    private readonly fileName: string,
  ) {}
  get fields(): Fields {
    return (this.found ??= fieldsOf(this.text, this.fileName));
  }
}

/** What resolving a note's links needs: the notes of one build, in walk order. */
class LinkWorld {
  private built: LinkLookup | undefined;
  readonly sources = new SourceCache();
  constructor(private readonly paths: string[]) {}
  get lookup(): LinkLookup {
    return (this.built ??= linkLookup(this.paths));
  }
}

/**
 * A note of one index. Its links resolve against that index's notes the
 * first time they are read; a later index over the same set of notes takes
 * the unchanged records as they are.
 */
class IndexedNote implements NoteRecord {
  private resolved: { links: Record<string, string | null>; edges: string[] } | undefined;
  constructor(
    readonly path: string,
    readonly mtime: number,
    readonly source: NoteText,
    private readonly world: LinkWorld,
  ) {}
  get text(): string {
    return this.source.text;
  }
  get title(): string {
    return this.source.fields.title;
  }
  get tags(): string[] {
    return this.source.fields.tags;
  }
  get rawLinks(): string[] {
    return this.source.fields.rawLinks;
  }
  get links(): Record<string, string | null> {
    return this.resolve().links;
  }
  /** The record as a plain object, as it reads. */
  toJSON(): NoteRecord {
    const { path, title, mtime, tags, text, rawLinks, links } = this;
    return { path, title, mtime, tags, text, rawLinks, links };
  }
  /** Distinct link targets other than itself with their backlink context, flat (target, context, ...). */
  get edges(): string[] {
    return this.resolve().edges;
  }
  private resolve(): { links: Record<string, string | null>; edges: string[] } {
    if (!this.resolved) {
      const links: Record<string, string | null> = Object.create(null);
      const edges = resolveNote(this.path, this.source, links, this.world);
      this.resolved = { links, edges };
    }
    return this.resolved;
  }
}

/** The note record of a text as it would be read from `path` (links are resolved later, against the whole index). */
export function parseNote(path: string, text: string, mtimeSeconds: number): NoteRecord {
  const { title, tags, rawLinks } = fieldsOf(text, path.slice(path.lastIndexOf('/') + 1));
  return { path, title, mtime: mtimeSeconds, tags, text, rawLinks, links: Object.create(null) };
}

/** The text record behind a note of an index, which later indexes share while the file is unchanged. */
export function noteText(note: NoteRecord): NoteText | undefined {
  return note instanceof IndexedNote ? note.source : undefined;
}

// ---------------------------------------------------------------- links

/** "." segments dropped, ".." removing the segment before it. */
export function normalisePath(path: string): string {
  const out: string[] = [];
  for (const seg of path.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') out.pop();
    else out.push(seg);
  }
  return (path.startsWith('/') ? '/' : '') + out.join('/');
}

export interface LinkLookup {
  byPath: Map<string, string>;
  /**
   * Every tail of a lower-cased path without ".md" that starts at a "/"
   * ("/b/c" and "/c" for "a/b/c") -> the shortest note path with that tail,
   * the first in walk order among equals. A suffix test against every note
   * becomes one lookup, which keeps large folders fast.
   */
  byTail: Map<string, string>;
  byStem: Map<string, string[]>;
  /**
   * byPath split at the last "/" of its ".md" keys: lower-cased folder with
   * its closing "/" ("" at the root) -> lower-cased name without ".md" -> the
   * note path. Together with byLastTail it lets a one-segment link be looked
   * up without building a key string per link.
   */
  byFolder: Map<string, Map<string, string>>;
  /** byTail's one-segment tails, keyed without their leading "/". */
  byLastTail: Map<string, string>;
}

export function linkLookup(paths: Iterable<string>): LinkLookup {
  const byPath = new Map<string, string>();
  const byTail = new Map<string, string>();
  const byStem = new Map<string, string[]>();
  const byLastTail = new Map<string, string>();
  for (const path of paths) {
    const lower = path.toLowerCase();
    if (!byPath.has(lower)) byPath.set(lower, path);
    const noExt = lower.replace(/\.md$/, '');
    for (let i = noExt.indexOf('/'); i >= 0; i = noExt.indexOf('/', i + 1)) {
      const tail = noExt.slice(i);
      const held = byTail.get(tail);
      if (held === undefined || path.length < held.length) byTail.set(tail, path);
    }
    const slash = noExt.lastIndexOf('/');
    const stem = noExt.slice(slash + 1);
    if (slash >= 0) {
      const held = byLastTail.get(stem);
      if (held === undefined || path.length < held.length) byLastTail.set(stem, path);
    }
    const list = byStem.get(stem);
    if (list) list.push(path);
    else byStem.set(stem, [path]);
  }
  const byFolder = new Map<string, Map<string, string>>();
  for (const [lower, path] of byPath) {
    if (!lower.endsWith('.md')) continue;
    const slash = lower.lastIndexOf('/');
    const folder = lower.slice(0, slash + 1);
    let names = byFolder.get(folder);
    if (!names) byFolder.set(folder, (names = new Map()));
    names.set(lower.slice(slash + 1, -3), path);
  }
  return { byPath, byTail, byStem, byFolder, byLastTail };
}

function shortest(paths: Iterable<string>): string | null {
  let best: string | null = null;
  for (const p of paths) if (best === null || p.length < best.length) best = p;
  return best;
}

/** The part of a link naming the note: before any "|" and "#", trimmed, with "/" for "\\". */
function linkTarget(raw: string): string {
  const bar = raw.indexOf('|');
  let target = bar < 0 ? raw : raw.slice(0, bar);
  const hash = target.indexOf('#');
  if (hash >= 0) target = target.slice(0, hash);
  target = target.trim();
  return target.includes('\\') ? target.replace(/\\/g, '/') : target;
}

function dropMdExtension(target: string): string {
  const n = target.length;
  if (n < 3 || target.charCodeAt(n - 3) !== 46) return target;
  const m = target.charCodeAt(n - 2) | 32;
  const d = target.charCodeAt(n - 1) | 32;
  return m === 109 && d === 100 ? target.slice(0, n - 3) : target;
}

/** What resolving needs to know about the note a link is in, worked out once per note. */
interface LinkSource {
  path: string;
  folder: string;
  /**
   * The normalised folder with a closing "/" ("" or "/" when nothing is
   * left), lower-cased: a one-segment target is looked up under it directly.
   * Lower-casing a path in parts around a "/" gives what lower-casing it
   * whole does (the one context rule, final sigma, stops at "/").
   */
  lowerBase: string;
}

function linkSource(path: string): LinkSource {
  if (!path.includes('/')) return { path, folder: '', lowerBase: '' };
  const folder = path.slice(0, path.lastIndexOf('/'));
  const normal = normalisePath(folder);
  return { path, folder, lowerBase: (normal === '' || normal === '/' ? normal : `${normal}/`).toLowerCase() };
}

function resolveFrom(raw: string, from: LinkSource, lookup: LinkLookup): string | null {
  let target = linkTarget(raw);
  if (target === '') return from.path;
  target = dropMdExtension(target);
  const { folder } = from;
  if (target !== '' && target !== '.' && target !== '..' && !target.includes('/')) {
    // One plain segment: the note's folder, the root, a one-segment tail, the stem.
    const lower = target.toLowerCase();
    if (folder) {
      const hit = lookup.byFolder.get(from.lowerBase)?.get(lower);
      if (hit !== undefined) return hit;
    }
    const atRoot = lookup.byFolder.get('')?.get(lower);
    if (atRoot !== undefined) return atRoot;
    const suffixed = lookup.byLastTail.get(lower);
    if (suffixed !== undefined) return suffixed;
    const stems = lookup.byStem.get(lower);
    return stems === undefined ? null : shortest(stems);
  }
  const tries = [
    normalisePath(target.startsWith('/') ? target : folder ? `${folder}/${target}` : target),
    target.replace(/^\/+/, ''),
  ];
  for (const t of tries) {
    const hit = lookup.byPath.get(`${t.toLowerCase()}.md`);
    if (hit !== undefined) return hit;
  }
  const tail = '/' + target.replace(/^\/+/, '').toLowerCase();
  const suffixed = lookup.byTail.get(tail);
  if (suffixed !== undefined) return suffixed;
  const last = target.slice(target.lastIndexOf('/') + 1).toLowerCase();
  return shortest(lookup.byStem.get(last) ?? []);
}

export function resolveLink(raw: string, source: string, lookup: LinkLookup): string | null {
  return resolveFrom(raw, linkSource(source), lookup);
}

// ---------------------------------------------------------------- walk and filter

export interface Candidate {
  rel: string;
  name: string;
  /** The listing's entry (its size and time, when the listing gives them). */
  entry?: NoteDirEntry;
  /** Reported changed by the change feed, itself or a folder above it. */
  changed?: boolean;
}

export interface Walk {
  candidates: Candidate[];
  /** Lower-cased relative paths of every folder walked below the root. */
  folders: Set<string>;
}

/**
 * What a walk may take from the last one: its folder listings, except those
 * the change feed names or holds a changed entry of (and all below them).
 */
export interface WalkReuse {
  listings: Map<string, NoteDirEntry[]>;
  changed: Set<string>;
}

function parentFolder(rel: string): string {
  const slash = rel.lastIndexOf('/');
  return slash < 0 ? '' : rel.slice(0, slash);
}

export async function walk(
  files: NoteFiles,
  root: string,
  reuse?: WalkReuse,
  listings?: Map<string, NoteDirEntry[]>,
): Promise<Walk> {
  const candidates: Candidate[] = [];
  const folders = new Set<string>();
  let relist: Set<string> | undefined;
  if (reuse) {
    relist = new Set<string>();
    for (const rel of reuse.changed) relist.add(parentFolder(rel));
  }
  async function visit(rel: string, changedAbove: boolean): Promise<void> {
    let entries = reuse && !changedAbove && !relist!.has(rel) ? reuse.listings.get(rel) : undefined;
    if (entries === undefined) {
      try {
        entries = await files.readDir(rel ? join(root, rel) : root);
      } catch {
        return;
      }
    }
    listings?.set(rel, entries);
    const subfolders: string[] = [];
    for (const entry of entries) {
      if (entry.name.startsWith('.')) continue;
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      // Folder links are not followed: a link back up the tree would never end.
      if (entry.isDirectory && !entry.isSymlink) {
        if (!NEVER_WALKED.includes(entry.name)) subfolders.push(path);
      } else if ((entry.isFile || entry.isSymlink) && entry.name.endsWith('.md')) {
        candidates.push({ rel: path, name: entry.name, entry, changed: changedAbove || reuse?.changed.has(path) });
      }
    }
    for (const sub of subfolders) {
      folders.add(sub.toLowerCase());
      await visit(sub, changedAbove || (reuse !== undefined && reuse.changed.has(sub)));
    }
  }
  await visit('', false);
  return { candidates, folders };
}

export interface IncludeFilter {
  /** Lower-cased prefix -> the first raw entry that gave it. */
  prefixes: Map<string, string>;
  everything: boolean;
}

export function parseInclude(text: string | undefined): IncludeFilter {
  const prefixes = new Map<string, string>();
  let everything = false;
  for (const entry of (text ?? '').split(',')) {
    const raw = entry.trim();
    if (!raw) continue;
    const segs = raw.split('/').filter((s) => s !== '' && s !== '.');
    while (segs.length && (segs[segs.length - 1] === '*' || segs[segs.length - 1] === '**')) segs.pop();
    const prefix = normalisePath(segs.join('/')).toLowerCase();
    if (prefix === '' || prefix === '.') {
      everything = true;
      continue;
    }
    if (!prefixes.has(prefix)) prefixes.set(prefix, raw);
  }
  return { prefixes, everything: everything || prefixes.size === 0 };
}

function underPrefix(lower: string, prefix: string): boolean {
  return lower === prefix || lower.startsWith(`${prefix}/`);
}

export function selectCandidates(walked: Walk, filter: IncludeFilter): { selected: Candidate[]; warning?: string } {
  if (filter.everything) return { selected: walked.candidates };
  const units = new Set<string>();
  for (const c of walked.candidates) {
    const m = /^([^/]+)\/_unit\.md$/.exec(c.rel.toLowerCase());
    if (m) units.add(m[1]);
  }
  const matched = new Set<string>();
  const selected = walked.candidates.filter((c) => {
    const lower = c.rel.toLowerCase();
    let keep = false;
    for (const prefix of filter.prefixes.keys()) {
      if (underPrefix(lower, prefix)) {
        matched.add(prefix);
        keep = true;
      }
    }
    if (keep) return true;
    if (lower === INBOX.toLowerCase()) return true;
    const top = lower.includes('/') ? lower.slice(0, lower.indexOf('/')) : null;
    return top !== null && (ALWAYS_INDEXED.includes(top) || units.has(top));
  });
  const reported = [...filter.prefixes].filter(([prefix]) => !matched.has(prefix) && !walked.folders.has(prefix));
  if (!reported.length) return { selected };
  const list = reported.map(([, raw]) => `"${raw}"`).join(', ');
  const verb = reported.length === 1 ? 'is not a folder' : 'are not folders';
  const warning =
    matched.size === 0
      ? `Folders to index: ${list} ${verb} in your notes folder, so none of your own notes are indexed. Fix or clear that setting.`
      : `Folders to index: ${list} ${verb} in your notes folder, so ${reported.length === 1 ? 'it was' : 'they were'} skipped.`;
  return { selected, warning };
}

// ---------------------------------------------------------------- build

/**
 * A note as the last build read it: reused while its size and modification
 * time stay the same, so a rebuild reads and parses only what changed.
 */
interface ReadRecord {
  size: number;
  mtime: number;
  /** The clock when that build began: a file written in the same tick as the read may change again unseen. */
  readAt: number;
  /** The note as that build's index holds it, with the text record it was read into. */
  note: IndexedNote;
}

/**
 * A modification time this close to the read is not trusted: a coarse file
 * system clock (two seconds on some) could give a later write the same time.
 */
export const UNSETTLED_MS = 2_000;

/** More changes than this at once: every listing is read again. */
const MOST_CHANGES_FOLLOWED = 2_000;

/**
 * A feed that ended, was refused or failed leaves counting on the timer; a new
 * one is asked for at the next walk. When that keeps failing (a tree that
 * cannot be watched whole, a drive whose changes cannot be followed), each
 * ask waits twice as long as the last, up to this: a refusal must not mean
 * "never again", and a new feed lists the whole tree, so not every 15 s either.
 */
export const MOST_FEED_WAIT_MS = 240_000;

/** How long after its last failure the folder's next feed is asked for. */
export function feedWaitAfter(failures: number): number {
  return failures <= 1 ? 0 : Math.min(FRESH_MS * 2 ** (failures - 2), MOST_FEED_WAIT_MS);
}

/** What one build leaves for the next build of the same folder. */
interface Memory {
  root: string;
  /** The folder's change feed, when the file access gives one. */
  feed: ChangeFeed | null;
  /** Names the feed being asked for or running: a word from any other (an old one's late word) is not this folder's news. */
  feedToken: object | null;
  /** Feeds that ended, were refused or failed since one last answered a take (see feedWaitAfter). */
  feedFailures: number;
  /** No feed is asked for before this (the env clock, ms). */
  askAfter: number;
  /** The feed was following the folder before the last walk (a build's or a count's) began. */
  covered: boolean;
  /** Words from the running feed so far, and how many of them a take answered. */
  tells: number;
  takenTells: number;
  /**
   * What counts took from the feed since the last build began its walk: the
   * next build must still look at those notes. Null when a count took
   * everything anew, so the next build cannot lean on the feed.
   */
  unbuilt: Set<string> | null;
  /** The listings of the last walk, a build's or a count's. */
  listings: Map<string, NoteDirEntry[]>;
  paths: string[];
  records: Map<string, ReadRecord>;
  /** The last index's notes by path, every one (with or without a time to reuse it by). */
  notes: Map<string, IndexedNote>;
  backlinks: Backlinks | null;
  world: LinkWorld | null;
}

/** An index's backlinks, worked out the first time they are read. */
class Backlinks {
  private value: Map<string, Map<string, string>> | undefined;
  constructor(private make: (() => Map<string, Map<string, string>>) | null) {}
  /** The map when someone has read it already. */
  get computed(): Map<string, Map<string, string>> | undefined {
    return this.value;
  }
  get(): Map<string, Map<string, string>> {
    if (this.value === undefined) {
      this.value = this.make!();
      // What it was made from (the last index's notes) may go now.
      this.make = null;
    }
    return this.value;
  }
}

let memory: Memory | null = null;

function emptyMemory(root: string): Memory {
  return {
    root,
    feed: null,
    feedToken: null,
    feedFailures: 0,
    askAfter: 0,
    covered: false,
    tells: 0,
    takenTells: 0,
    unbuilt: new Set(),
    listings: new Map(),
    paths: [],
    records: new Map(),
    notes: new Map(),
    backlinks: null,
    world: null,
  };
}

function forget(): void {
  const feed = memory?.feed;
  memory = null;
  if (feed) feed.stop().catch(reportTo('stopping the notes feed'));
}

/** A note to read (or look up first), with where its result goes. */
interface Pending {
  at: number;
  path: string;
  rel: string;
  /** Size and time from the listing; absent: look the file up first (links, listings without them). */
  known?: { size: number; mtime: number | null };
  held?: ReadRecord;
}

interface ReadResult {
  rel: string;
  source: NoteText;
  size: number;
  mtime: number | null;
  reused?: ReadRecord;
}

/**
 * Whether a file of this kind and size is a note. The one test of the index,
 * applied to a listing's entry and to a look-up alike, so a count taken
 * without reading agrees with the notes a build reads.
 */
function isNoteFile(info: { isFile: boolean; size: number }): boolean {
  return info.isFile && info.size <= MAX_NOTE_BYTES;
}

/**
 * What the listing alone tells of a candidate: its size and time when it is
 * neither a link nor listed without them (else undefined: the file is looked
 * up first, following any link).
 */
function listedInfo(entry: NoteDirEntry | undefined): { isFile: boolean; size: number; mtime: number | null } | undefined {
  if (entry === undefined || entry.isSymlink || entry.size === undefined || entry.mtime === undefined) return undefined;
  return { isFile: entry.isFile, size: entry.size, mtime: entry.mtime };
}

function reusable(held: ReadRecord | undefined, size: number, mtime: number | null): held is ReadRecord {
  return held !== undefined && mtime !== null && held.size === size && held.mtime === mtime && mtime < held.readAt - UNSETTLED_MS;
}

/** One note, or null when the entry is not a regular file or is too large. */
async function readOne(files: NoteFiles, job: Pending): Promise<ReadResult | null> {
  const known = job.known ?? (await lookUp(files, job));
  if (!known) return null;
  if (reusable(job.held, known.size, known.mtime)) return { rel: job.rel, source: job.held.note.source, size: known.size, mtime: known.mtime, reused: job.held };
  const text = await files.readText(job.path);
  return { rel: job.rel, source: new NoteText(text, job.rel.slice(job.rel.lastIndexOf('/') + 1)), size: known.size, mtime: known.mtime };
}

/**
 * A candidate the listing does not vouch for, looked up following links:
 * its size and time when it is a note, else null. Only regular files count
 * (a link to a FIFO or a device is no note), and a link the file access
 * refuses to follow (it leads outside the folders Tessel may read) or that
 * leads nowhere fails here and leaves the note out.
 */
async function lookUp(files: NoteFiles, job: Pending): Promise<{ size: number; mtime: number | null } | null> {
  const info = await files.stat(job.path);
  return isNoteFile(info) ? info : null;
}

/**
 * The candidates' notes in walk order (null: left out). A note the feed did
 * not name is taken from the last build untouched when the feed covers it;
 * one whose listed size and settled time match the last read is taken without
 * a read; the rest are read with at most READS_AT_ONCE reads running.
 */
async function readAll(
  files: NoteFiles,
  root: string,
  candidates: Candidate[],
  previous: Memory | null,
  covered: boolean,
): Promise<Array<ReadResult | null>> {
  const out = new Array<ReadResult | null>(candidates.length).fill(null);
  const prefix = root ? `${root.replace(/\/+$/, '')}/` : '';
  const records = previous?.records;
  const pending: Pending[] = [];
  for (let i = 0; i < candidates.length; i += 1) {
    const { rel, entry, changed } = candidates[i];
    const held = records?.get(rel);
    const listed = listedInfo(entry);
    if (held && covered && !changed && listed) {
      out[i] = { rel, source: held.note.source, size: held.size, mtime: held.mtime, reused: held };
      continue;
    }
    const path = candidatePath(root, prefix, rel);
    if (listed) {
      if (!isNoteFile(listed)) continue;
      if (reusable(held, listed.size, listed.mtime)) {
        out[i] = { rel, source: held.note.source, size: held.size, mtime: held.mtime, reused: held };
        continue;
      }
      pending.push({ at: i, path, rel, known: { size: listed.size, mtime: listed.mtime }, held });
    } else {
      pending.push({ at: i, path, rel, held });
    }
  }
  await inPool(pending, (job) => readOne(files, job), out);
  return out;
}

function candidatePath(root: string, prefix: string, rel: string): string {
  return rel.charCodeAt(0) === 47 ? join(root, rel) : prefix + rel;
}

/**
 * How many of the candidates a build would take as notes, reading none: the
 * listing's kind and size, and for links (and listings without sizes) a
 * look-up through the same pool and deadline as a build's reads. A note that
 * is listed as a regular file of the right size but cannot be read is the
 * one thing only a read finds out.
 */
async function countAll(files: NoteFiles, root: string, candidates: Candidate[]): Promise<number> {
  const prefix = root ? `${root.replace(/\/+$/, '')}/` : '';
  let notes = 0;
  const pending: Pending[] = [];
  for (const { rel, entry } of candidates) {
    const listed = listedInfo(entry);
    if (!listed) pending.push({ at: pending.length, path: candidatePath(root, prefix, rel), rel });
    else if (isNoteFile(listed)) notes += 1;
  }
  const found = new Array<object | null>(pending.length).fill(null);
  await inPool(pending, (job) => lookUp(files, job), found);
  for (const f of found) if (f !== null) notes += 1;
  return notes;
}

/**
 * Runs `work` for the pending notes with at most READS_AT_ONCE running, each
 * result going to its `at` in `out`. A job still unanswered after
 * READ_DEADLINE_MS is given up (its note left out) and its place goes to the
 * next one: one entry that never answers must not hold the build, which every
 * caller shares. One watchdog timer serves the whole run, not one per job.
 */
function inPool<R>(pending: Pending[], work: (job: Pending) => Promise<R | null>, out: Array<R | null>): Promise<void> {
  if (pending.length === 0) return Promise.resolve();
  return new Promise<void>((finish) => {
    let next = 0;
    let left = pending.length;
    const running = new Map<number, number>(); // job -> when it started
    const settle = (job: number, result: R | null): void => {
      if (!running.delete(job)) return; // given up already
      out[pending[job].at] = result;
      left -= 1;
      if (left === 0) {
        clearInterval(watchdog);
        finish();
      } else {
        start();
      }
    };
    const start = (): void => {
      if (next >= pending.length) return;
      const job = next;
      next += 1;
      running.set(job, Date.now());
      work(pending[job]).then(
        (result) => settle(job, result),
        () => settle(job, null), // an unreadable note is left out
      );
    };
    const watchdog = setInterval(() => {
      const now = Date.now();
      for (const [job, since] of running) if (now - since >= READ_DEADLINE_MS) settle(job, null);
    }, Math.min(1_000, READ_DEADLINE_MS));
    for (let i = 0; i < READS_AT_ONCE; i += 1) start();
  });
}

function clipLine(line: string): string {
  return line.trim().slice(0, 220);
}

/** The first line holding the marker, trimmed and cut to 220 characters. */
function contextLine(text: string, marker: string): string {
  const at = text.indexOf(marker);
  if (at < 0) return '';
  const start = text.lastIndexOf('\n', at) + 1;
  const end = text.indexOf('\n', at);
  return clipLine(text.slice(start, end < 0 ? text.length : end));
}

/**
 * The lines of one text at rising positions: line ends are found forwards,
 * once each, in place of a backward search from every link.
 */
class LineCursor {
  private start = 0;
  private end: number;
  constructor(private readonly text: string) {
    this.end = this.lineEnd(0);
  }
  private lineEnd(from: number): number {
    const at = this.text.indexOf('\n', from);
    return at < 0 ? this.text.length : at;
  }
  /** The line holding the position, trimmed and cut to 220 characters. */
  lineAt(at: number): string {
    while (this.end < at) {
      this.start = this.end + 1;
      this.end = this.lineEnd(this.start);
    }
    const { text, start, end } = this;
    // Printable ASCII at both ends leaves nothing to trim: cut in one slice.
    const first = text.charCodeAt(start);
    const last = text.charCodeAt(end - 1);
    if (end > start && first > 32 && first < 127 && last > 32 && last < 127) return text.slice(start, Math.min(end, start + 220));
    return clipLine(text.slice(start, end));
  }
}

function lastSegment(root: string): string {
  const trimmed = root.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || trimmed;
}

/** Link sources by folder: every note of a folder resolves from the same place. */
class SourceCache {
  private readonly byFolder = new Map<string, LinkSource>();
  get(path: string): LinkSource {
    const slash = path.lastIndexOf('/');
    if (slash < 0) return { path, folder: '', lowerBase: '' };
    const folder = path.slice(0, slash);
    let source = this.byFolder.get(folder);
    if (!source) this.byFolder.set(folder, (source = linkSource(path)));
    return { path, folder: source.folder, lowerBase: source.lowerBase };
  }
}

/** Resolves a note's links into `links` and returns its distinct targets with their backlink context, flat. */
function resolveNote(path: string, source: NoteText, links: Record<string, string | null>, world: LinkWorld): string[] {
  const edges: string[] = [];
  const { rawLinks: raws, linkStarts } = source.fields;
  if (raws.length === 0) return edges;
  const { lookup } = world;
  const from = world.sources.get(path);
  const text = source.text;
  // A link's own "[[" is where its marker first appears, unless some link
  // holds a "[" and so may hide a marker inside it: then search the text.
  let plain = true;
  for (const r of raws) if (r.includes('[')) plain = false;
  let lines: LineCursor | undefined;
  for (let i = 0; i < raws.length; i += 1) {
    const raw = raws[i];
    let target = links[raw];
    if (target === undefined) target = links[raw] = resolveFrom(raw, from, lookup);
    if (target === null || target === path) continue;
    let seen = false;
    for (let k = 0; k < edges.length && !seen; k += 2) seen = edges[k] === target;
    if (seen) continue;
    edges.push(target, plain ? (lines ??= new LineCursor(text)).lineAt(linkStarts[i]) : contextLine(text, `[[${raw}]]`));
  }
  return edges;
}

function samePaths(a: string[], b: string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function sameEdges(a: string[], b: string[]): boolean {
  return samePaths(a, b);
}

/** Every source's edges into a fresh backlinks map, sources in walk order. */
function allBacklinks(notes: IndexedNote[]): Map<string, Map<string, string>> {
  const backlinks = new Map<string, Map<string, string>>();
  for (const note of notes) {
    const { edges } = note;
    for (let k = 0; k < edges.length; k += 2) {
      let sources = backlinks.get(edges[k]);
      if (!sources) backlinks.set(edges[k], (sources = new Map()));
      sources.set(note.path, edges[k + 1]);
    }
  }
  return backlinks;
}

/**
 * The last backlinks with some sources' edges replaced. Only the targets those
 * sources pointed or point at get new source maps (in walk order); the rest
 * are shared with the last index, which no build changes. Targets keep the
 * order a fresh build gives them: that of their first link in walk order.
 */
function patchBacklinks(
  previous: Map<string, Map<string, string>>,
  notes: IndexedNote[],
  changes: Array<{ source: string; before: string[]; after: string[] }>,
): Map<string, Map<string, string>> {
  const touched = new Set<string>();
  for (const { before, after } of changes) {
    for (let k = 0; k < before.length; k += 2) touched.add(before[k]);
    for (let k = 0; k < after.length; k += 2) touched.add(after[k]);
  }
  const changedSources = new Map(changes.map((c) => [c.source, c.after]));
  let order: Map<string, number> | undefined;
  const renewed = new Map<string, Map<string, string>>();
  for (const target of touched) {
    const entries: Array<[string, string]> = [];
    for (const entry of previous.get(target) ?? []) if (!changedSources.has(entry[0])) entries.push(entry);
    for (const [source, after] of changedSources) {
      for (let k = 0; k < after.length; k += 2) if (after[k] === target) entries.push([source, after[k + 1]]);
    }
    if (entries.length === 0) continue;
    if (!order) {
      order = new Map();
      for (let n = 0; n < notes.length; n += 1) order.set(notes[n].path, n);
    }
    const rank = order;
    entries.sort((a, b) => rank.get(a[0])! - rank.get(b[0])!);
    renewed.set(target, new Map(entries));
  }
  const backlinks = new Map<string, Map<string, string>>();
  for (const { edges } of notes) {
    for (let k = 0; k < edges.length; k += 2) {
      const target = edges[k];
      if (backlinks.has(target)) continue;
      backlinks.set(target, touched.has(target) ? renewed.get(target)! : previous.get(target)!);
    }
  }
  return backlinks;
}

/**
 * Changes the feed names (null when everything must be looked at), and the
 * tree's listings when the feed has just started and handed them over.
 */
async function takeChanges(files: NoteFiles, root: string): Promise<{ changed: Set<string> | null; listed?: Map<string, NoteDirEntry[]> }> {
  const mem = memory;
  if (mem?.feed) {
    const feed = mem.feed;
    // Words that came before the take asked are answered by it; one that comes while it runs may not be.
    const answered = mem.tells;
    try {
      const taken = await feed.take();
      if (!taken.ended) {
        mem.takenTells = Math.max(mem.takenTells, answered);
        mem.feedFailures = 0;
        if (!taken.complete || !mem.covered || taken.paths.length > MOST_CHANGES_FOLLOWED) return { changed: null };
        return { changed: new Set(taken.paths.map((p) => p.replace(/^\/+|\/+$/g, ''))) };
      }
    } catch {
      // A feed that fails to answer is as good as ended.
    }
    // The folder moved, or the feed lost it: this walk reads it anew, and a
    // new feed (whose listings are that reading) follows it from here.
    feed.stop().catch(reportTo('stopping the notes feed'));
    if (mem.feed === feed) {
      mem.feed = null;
      mem.feedToken = null;
      mem.covered = false;
      mem.unbuilt = null;
      feedFailed(mem);
    }
  }
  if (mem && memory === mem && !mem.feed && files.watchChanges && notesEnv().now() >= mem.askAfter) {
    const token = {};
    mem.feedToken = token;
    mem.tells = 0;
    mem.takenTells = 0;
    // A word may come before the feed is handed over: it names a change the first take answers.
    const onChange = () => feedSaysChanged(mem, token);
    let feed: ChangeFeed;
    try {
      // Started before this walk: every change from here on is named at the
      // next take, so the next walk can follow the feed. Its listings were
      // each read after that folder's watch began, so they serve this walk
      // the same way; they are taken once, never kept stale.
      feed = await files.watchChanges(root, { unlisted: NEVER_WALKED, onChange });
    } catch {
      // The folder is away, or cannot be followed: counts go on the timer, and ask again later.
      if (mem.feedToken === token) {
        mem.feedToken = null;
        feedFailed(mem);
      }
      return { changed: null };
    }
    if (memory !== mem || mem.feedToken !== token) {
      feed.stop().catch(reportTo('stopping the notes feed'));
      return { changed: null };
    }
    mem.feed = feed;
    const listed = feed.listings;
    feed.listings = undefined;
    return { changed: null, listed };
  }
  return { changed: null };
}

function feedFailed(mem: Memory): void {
  mem.feedFailures += 1;
  mem.askAfter = notesEnv().now() + feedWaitAfter(mem.feedFailures);
}

/**
 * The feed of the folder said something changed (or that it ended): whatever
 * was counted or indexed may be out of date. Counts on screen hear it through
 * the stale listeners and count again, taking only what changed. Until a take
 * answers it, no count rests on the feed alone (see countFollowsChanges).
 */
function feedSaysChanged(mem: Memory, token: object): void {
  if (memory !== mem || mem.feedToken !== token) return;
  mem.tells += 1;
  markStale();
}

/** The walk in progress, if any: builds and counts run one after another, each taking what the last one left. */
let lastBuild: Promise<unknown> = Promise.resolve();

async function serially<T>(work: () => Promise<T>): Promise<T> {
  const before = lastBuild;
  let done!: () => void;
  const mine = new Promise<void>((resolve) => (done = resolve));
  lastBuild = mine;
  try {
    // Two walks at once would take the feed's changes apart, and the one
    // without them would keep what it missed: a walk waits for the one before.
    await before;
    return await work();
  } finally {
    done();
  }
}

export function buildIndex(files: NoteFiles, root: string, include?: string): Promise<VaultIndex> {
  return serially(() => buildOnce(files, root, include));
}

/**
 * The folder walked as a build would walk it, for counting and for picking a
 * few notes, reading no note. With a feed following the folder, only the
 * folders it names are listed again; what it took is kept for the next build.
 */
function walkForCount(files: NoteFiles, root: string): Promise<Walk> {
  return serially(async () => {
    if (memory && memory.root !== root) forget();
    memory ??= emptyMemory(root);
    const mem = memory;
    const { changed, listed } = await takeChanges(files, root);
    const followed = mem.feed !== null;
    const reuse = changed ? { listings: mem.listings, changed } : listed ? { listings: listed, changed: new Set<string>() } : undefined;
    const listings = new Map<string, NoteDirEntry[]>();
    const walked = await walk(files, root, reuse, listings);
    if (memory !== mem) return walked;
    if (changed && mem.unbuilt) for (const path of changed) mem.unbuilt.add(path);
    else mem.unbuilt = null;
    mem.listings = listings;
    mem.covered = followed && mem.feed !== null;
    return walked;
  });
}

/**
 * True while a feed follows the folder and says when it changes, and every
 * word it said has been answered by a take: a count holds until it says more,
 * so nobody needs to count again on a timer. A word no take answered (the
 * count after it found no folder, say) leaves counting on the timer.
 */
export function countFollowsChanges(): boolean {
  return memory !== null && memory.feed?.tells === true && memory.covered && memory.tells === memory.takenTells;
}

async function buildOnce(files: NoteFiles, root: string, include?: string): Promise<VaultIndex> {
  const readAt = notesEnv().now();
  if (memory && memory.root !== root) forget();
  memory ??= emptyMemory(root);
  const mem = memory;
  const taken = await takeChanges(files, root);
  const { listed } = taken;
  // Notes that counts took from the feed since the last build are looked at too.
  let changed = taken.changed;
  if (changed && mem.records.size > 0) {
    if (mem.unbuilt === null) changed = null;
    else for (const path of mem.unbuilt) changed.add(path);
  }
  const feedBefore = mem.feed !== null;
  const covered = changed !== null;
  const filter = parseInclude(include);
  const listings = new Map<string, NoteDirEntry[]>();
  // A feed that just started lists the tree: nothing in it has changed yet.
  const reuse = changed !== null ? { listings: mem.listings, changed } : listed ? { listings: listed, changed: new Set<string>() } : undefined;
  const walked = await walk(files, root, reuse, listings);
  const { selected, warning } = selectCandidates(walked, filter);
  const hadRecords = mem.records.size > 0;
  const read = (await readAll(files, root, selected, hadRecords ? mem : null, covered)).filter((r): r is ReadResult => r !== null);
  if (memory !== mem) return finishWithout(root, read, warning);
  const paths = read.map((r) => r.rel);
  // Links resolve against the whole set of notes in walk order: unchanged
  // notes keep their records (and so their resolved links) only while that
  // set is the same.
  const sameNotes = hadRecords && mem.world !== null && samePaths(mem.paths, paths);
  const world = sameNotes ? mem.world! : new LinkWorld(paths);
  const list: IndexedNote[] = [];
  const notes = new Map<string, IndexedNote>();
  const records = new Map<string, ReadRecord>();
  const renewed: Array<{ before: IndexedNote | undefined; after: IndexedNote }> = [];
  for (const r of read) {
    let note: IndexedNote;
    if (r.reused && sameNotes) {
      note = r.reused.note;
    } else {
      note = new IndexedNote(r.rel, r.mtime ? r.mtime / 1000 : 0, r.source, world);
      if (sameNotes) renewed.push({ before: mem.notes.get(r.rel), after: note });
    }
    list.push(note);
    notes.set(note.path, note);
    if (r.mtime !== null) records.set(note.path, { size: r.size, mtime: r.mtime, readAt: r.reused?.readAt ?? readAt, note });
  }
  const backlinks = sameNotes && renewed.length === 0 && mem.backlinks ? mem.backlinks : nextBacklinks(sameNotes ? mem.backlinks?.computed : undefined, list, renewed);
  mem.listings = listings;
  mem.unbuilt = new Set();
  mem.paths = paths;
  mem.records = records;
  mem.notes = notes;
  mem.backlinks = backlinks;
  mem.world = world;
  // The feed covers what the next build takes from this one only when it was
  // already following the folder before this build began to walk.
  mem.covered = feedBefore && mem.feed !== null;
  return indexOf(root, notes, backlinks, warning);
}

/**
 * The backlinks of a new index: the last index's with the renewed notes'
 * edges replaced when the notes are the same and those were worked out
 * already, else all of them afresh (both only when first read).
 */
function nextBacklinks(
  previous: Map<string, Map<string, string>> | undefined,
  list: IndexedNote[],
  renewed: Array<{ before: IndexedNote | undefined; after: IndexedNote }>,
): Backlinks {
  if (!previous) return new Backlinks(() => allBacklinks(list));
  return new Backlinks(() => {
    const changes: Array<{ source: string; before: string[]; after: string[] }> = [];
    for (const { before, after } of renewed) {
      const was = before?.edges ?? [];
      if (!sameEdges(was, after.edges)) changes.push({ source: after.path, before: was, after: after.edges });
    }
    return changes.length ? patchBacklinks(previous, list, changes) : previous;
  });
}

function indexOf(root: string, notes: Map<string, NoteRecord>, backlinks: Backlinks, warning: string | undefined): VaultIndex {
  const index: VaultIndex = {
    root,
    name: lastSegment(root),
    notes,
    get backlinks() {
      return backlinks.get();
    },
  };
  if (warning) index.includeWarning = warning;
  return index;
}

/** A build overtaken by a reset: its own index, keeping nothing for later. */
function finishWithout(root: string, read: ReadResult[], warning: string | undefined): VaultIndex {
  const world = new LinkWorld(read.map((r) => r.rel));
  const list = read.map((r) => new IndexedNote(r.rel, r.mtime ? r.mtime / 1000 : 0, r.source, world));
  return indexOf(root, new Map(list.map((n) => [n.path, n])), new Backlinks(() => allBacklinks(list)), warning);
}

// ---------------------------------------------------------------- root and cache

/** The configured notes-folder path, which need not exist. */
export async function rootLookup(): Promise<string | null> {
  const env = notesEnv();
  try {
    const stored = cleanSettingValue(await env.storedSetting('vaultPath'));
    if (stored) return stored;
  } catch (error) {
    // an unreadable settings file counts as unset
    reportError('reading the notes folder setting', error);
  }
  try {
    const fallback = (await env.settingDefaults()).vaultPath;
    if (typeof fallback === 'string' && fallback !== '') return fallback;
  } catch (error) {
    // no defaults: try the Documents folder
    reportError('reading the default notes folder', error);
  }
  try {
    const docs = await env.documentDir();
    if (docs) return join(docs, DEFAULT_FOLDER);
  } catch (error) {
    // nothing left to try
    reportError('finding the Documents folder', error);
  }
  return null;
}

async function includeSetting(): Promise<string | undefined> {
  try {
    return cleanSettingValue(await notesEnv().storedSetting('vaultInclude'));
  } catch {
    return undefined;
  }
}

export function requireDesktop(): void {
  if (!notesEnv().isDesktop()) throw new NotesError(DESKTOP_ONLY);
}

/** The existing notes folder, or null. */
export async function notesFolder(): Promise<string | null> {
  return (await lookUpFolder()).root;
}

/** The notes folder when it is there; `away` when one is chosen but is not there now (moved, deleted). */
async function lookUpFolder(): Promise<{ root: string | null; away: boolean }> {
  requireDesktop();
  const root = await rootLookup();
  if (!root) return { root: null, away: false };
  try {
    const info = await notesEnv().files.stat(root);
    return info.isDirectory ? { root, away: false } : { root: null, away: true };
  } catch {
    return { root: null, away: true };
  }
}

let cached: { key: string; builtAt: number; index: VaultIndex } | null = null;
/** The build in progress, with the number of changes told when it was asked for. */
let building: { key: string; promise: Promise<VaultIndex>; told: number } | null = null;

/**
 * Changes told so far (a write of this page, or a word from the folder's
 * feed). A build during which one came may have listed the folder before it:
 * its index is not kept as fresh, and no count rests on it.
 */
let changesTold = 0;

/** The index of the build in progress for the key, unless a change was told while it ran. */
async function joinedBuild(key: string): Promise<VaultIndex | null> {
  const joined = building;
  if (joined?.key !== key) return null;
  const index = await joined.promise;
  return changesTold === joined.told ? index : null;
}

export async function getIndex(force = false): Promise<VaultIndex> {
  const env = notesEnv();
  requireDesktop();
  const root = await notesFolder();
  if (!root) throw new NotesError(NO_NOTES_FOLDER);
  const include = await includeSetting();
  const key = `${root}\n${include ?? ''}`;
  if (!force) {
    if (cached && cached.key === key && env.now() - cached.builtAt < FRESH_MS) return cached.index;
    if (building && building.key === key) return building.promise;
  }
  const told = changesTold;
  const promise = buildIndex(env.files, root, include);
  const record = { key, promise, told };
  building = record;
  try {
    const index = await promise;
    // A change told while it was built may be missing from it: the next get builds again.
    cached = { key, builtAt: changesTold === told ? env.now() : 0, index };
    tellCounted(index);
    return index;
  } finally {
    if (building === record) building = null;
  }
}

/** A note as the index would hold it: its path in the folder and its text. */
export interface NoteTextRecord {
  path: string;
  text: string;
}

/**
 * The notes whose paths `wanted` accepts, in walk order, exactly as the index
 * would hold them (the same folders, include setting, size limit and regular
 * files only). A fresh index, or one being built, answers; otherwise the
 * folder is listed and only those notes are read, so a count that needs a few
 * files (the cards due today) does not wait for every note of a large folder.
 */
export async function notesWhere(wanted: (path: string) => boolean): Promise<NoteTextRecord[]> {
  const env = notesEnv();
  requireDesktop();
  const root = await notesFolder();
  if (!root) throw new NotesError(NO_NOTES_FOLDER);
  const include = await includeSetting();
  const key = `${root}\n${include ?? ''}`;
  const known = cached && cached.key === key && env.now() - cached.builtAt < FRESH_MS ? cached.index : await joinedBuild(key);
  if (known) {
    const out: NoteTextRecord[] = [];
    for (const note of known.notes.values()) if (wanted(note.path)) out.push({ path: note.path, text: note.text });
    return out;
  }
  const { selected } = selectCandidates(await walkForCount(env.files, root), parseInclude(include));
  // Texts the last build read stay good while the file's size and settled time match.
  const previous = memory && memory.root === root && memory.records.size > 0 ? memory : null;
  const read = await readAll(env.files, root, selected.filter((c) => wanted(c.rel)), previous, false);
  const out: NoteTextRecord[] = [];
  for (const r of read) if (r !== null) out.push({ path: r.rel, text: r.source.text });
  return out;
}

type Counted = (summary: NotesSummary) => void;
const counted = new Set<Counted>();

/**
 * Calls back with the folder's name and note count after every build of the
 * index, so a count read at start-up can follow notes added or removed since.
 * Returns the function that stops the calls.
 */
export function onNotesCounted(fn: Counted): () => void {
  counted.add(fn);
  return () => {
    counted.delete(fn);
  };
}

function tellCounted(index: VaultIndex): void {
  const out: NotesSummary = { name: index.name, notes: index.notes.size };
  if (index.includeWarning) out.warning = index.includeWarning;
  tellSummary(out);
}

function tellSummary(out: NotesSummary): void {
  for (const fn of [...counted]) {
    try {
      fn(out);
    } catch (error) {
      console.warn('a note count listener failed', error);
    }
  }
}

const staleListeners = new Set<() => void>();

/**
 * Calls back whenever a writer of this page marks the index stale (a note
 * added, moved or removed), so a count on screen can be read again without
 * waiting for the next build. Returns the function that stops the calls.
 */
export function onNotesStale(fn: () => void): () => void {
  staleListeners.add(fn);
  return () => {
    staleListeners.delete(fn);
  };
}

/** The next get builds anew; a build under way goes on. */
export function markStale(): void {
  changesTold += 1;
  if (cached) cached.builtAt = 0;
  for (const fn of [...staleListeners]) {
    try {
      fn();
    } catch (error) {
      console.warn('a stale-notes listener failed', error);
    }
  }
}

/**
 * Counts the folder afresh (from its listing when no fresh index holds it)
 * and tells every count listener, so the counts shown outside Brain follow
 * notes written by other programs too. Resolves to the count, or null
 * without a notes folder.
 */
export function recountNotes(): Promise<NotesSummary | null> {
  if (!counting) {
    const mine: Promise<NotesSummary | null> = summary()
      .then((out) => {
        if (out) tellSummary(out);
        return out;
      })
      .finally(() => {
        if (counting === mine) counting = null;
      });
    counting = mine;
    return mine;
  }
  // Several counts on screen at once (Today beside Pim's chat) share one walk;
  // the one under way may have listed a folder before the change that asks
  // again, so one more follows it, shared by all who ask meanwhile.
  following ??= counting
    .catch(() => null)
    .then(() => {
      following = null;
      return recountNotes();
    });
  return following;
}

let counting: Promise<NotesSummary | null> | null = null;
let following: Promise<NotesSummary | null> | null = null;

/** When the last summary's count may first be out of date (env clock, ms). */
let countGoodUntil = 0;

/**
 * How long the last summary's count holds: until the index it came from is
 * past fresh, or FRESH_MS after a count from the listing. A count on screen
 * that recounts then follows the folder as closely as Brain does.
 */
export function countHoldsFor(): number {
  return Math.max(0, countGoodUntil - notesEnv().now());
}

/** Forgets everything (tests, and a change of notes folder). */
export function resetIndexCache(): void {
  cached = null;
  lastListing = null;
  countGoodUntil = 0;
  counting = null;
  following = null;
  building = null;
  lastBuild = Promise.resolve();
  forget();
}

export interface NotesSummary {
  name: string;
  notes: number;
  warning?: string;
}

/**
 * The folder's name and how many notes it holds. The workspace asks at
 * start-up, long before a note is wanted: a folder not indexed yet is counted
 * from its listing (what the index would read), and no note is read for it.
 */
export async function summary(): Promise<NotesSummary | null> {
  let away = false;
  try {
    const found = await lookUpFolder();
    away = found.away;
    const root = found.root;
    if (!root) throw new NotesError(NO_NOTES_FOLDER);
    const include = await includeSetting();
    const key = `${root}\n${include ?? ''}`;
    // An index past its freshness may miss notes written since: the listing counts them.
    const fresh = cached?.key === key && notesEnv().now() - cached.builtAt < FRESH_MS ? cached : null;
    const known = fresh?.index ?? (await joinedBuild(key));
    if (known) {
      countGoodUntil = fresh ? fresh.builtAt + FRESH_MS : notesEnv().now() + FRESH_MS;
      const out: NotesSummary = { name: known.name, notes: known.notes.size };
      if (known.includeWarning) out.warning = known.includeWarning;
      return out;
    }
    const { files } = notesEnv();
    const { selected, warning } = selectCandidates(await walkForCount(files, root), parseInclude(include));
    const out: NotesSummary = { name: lastSegment(root), notes: await countAll(files, root, selected) };
    if (warning) out.warning = warning;
    // From when the count was taken: a walk that took long must not be followed by the next at once.
    countGoodUntil = notesEnv().now() + FRESH_MS;
    return out;
  } catch (error) {
    if (isNotesError(error)) {
      // No folder now: on the timer, not at once; one that was moved away for
      // a moment (a sync tool, a restore) is looked for again sooner.
      countGoodUntil = notesEnv().now() + (away ? AWAY_LOOK_MS : FRESH_MS);
      return null;
    }
    throw error;
  }
}

export interface ReadNote {
  path: string;
  title: string;
  tags: string[];
  mtime: number;
  content: string;
  links: Record<string, string | null>;
  backlinks: Array<{ path: string; title: string; context: string }>;
}

export function noteFromIndex(index: VaultIndex, path: string): ReadNote {
  const key = String(path).trim().replace(/^\/+/, '');
  const note = index.notes.get(key);
  if (!note) throw new NotesError(NOTE_MISSING);
  const backlinks = [...(index.backlinks.get(key) ?? [])]
    .map(([source, context]) => {
      const from = index.notes.get(source);
      return { path: source, title: from?.title ?? source, context, mtime: from?.mtime ?? 0 };
    })
    .sort((a, b) => b.mtime - a.mtime)
    .map(({ path: p, title, context }) => ({ path: p, title, context }));
  return { path: note.path, title: note.title, tags: note.tags, mtime: note.mtime, content: note.text, links: note.links, backlinks };
}

export async function readNote(path: string): Promise<ReadNote> {
  return noteFromIndex(await getIndex(), path);
}

type ListedRecord = Pick<NoteRecord, 'path' | 'title' | 'mtime' | 'tags'>;

// The last listing and the records it was made from. A rebuild that changed
// nothing keeps every record, so the listing (and whatever a page worked out
// from it) stays the same array until a note really changes.
let lastListing: { name: string; from: NoteRecord[]; listing: { name: string; notes: ListedRecord[] } } | null = null;

function sameRecords(index: VaultIndex, from: NoteRecord[]): boolean {
  if (index.notes.size !== from.length) return false;
  let i = 0;
  for (const note of index.notes.values()) if (note !== from[i++]) return false;
  return true;
}

const lowerFirst = (x: { key: string }, y: { key: string }) => (x.key < y.key ? -1 : x.key > y.key ? 1 : 0);

export async function listNotes(): Promise<{ name: string; notes: ListedRecord[] }> {
  const index = await getIndex();
  if (lastListing && lastListing.name === index.name && sameRecords(index, lastListing.from)) return lastListing.listing;
  const from = [...index.notes.values()];
  // Each path lowered once, not once per comparison.
  const keyed = from.map((note) => ({ key: note.path.toLowerCase(), note }));
  keyed.sort(lowerFirst);
  const notes = keyed.map(({ note: { path, title, mtime, tags } }) => ({ path, title, mtime, tags }));
  const listing = { name: index.name, notes };
  lastListing = { name: index.name, from, listing };
  return listing;
}
