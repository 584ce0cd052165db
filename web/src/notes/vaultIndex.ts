// The notes folder index: every note with its title, tags, text, resolved
// wiki links and backlinks, built by walking the folder, kept for 15 seconds
// and shared between callers.
import { cleanSettingValue } from '@/settings-access/clean';
import { notesEnv } from './env';
import { DESKTOP_ONLY, NO_NOTES_FOLDER, NOTE_MISSING, NotesError, isNotesError } from './errors';
import type { NoteFiles } from './files';
import { splitFrontMatter } from './frontmatter';
import { join } from './values';

export const NEVER_WALKED = ['node_modules', '_builds', 'dist', 'build', '__pycache__', 'venv'];
export const MAX_NOTE_BYTES = 1_048_576;
export const FRESH_MS = 15_000;
export const READS_AT_ONCE = 16;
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

const WIKI_LINK = /!?\[\[([^\]\n\r]+)\]\]/g;

function unquote(value: string): string {
  return value.replace(/^["']+|["']+$/g, '');
}

function frontMatterTags(inner: string): string[] {
  const lines = inner.split('\n');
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

const INLINE_TAG = /#([A-Za-z][\p{L}\p{N}_/-]*)/gu;
const TAG_BLOCKER = /[\p{L}\p{N}_/&#]/u;

function inlineTags(body: string): string[] {
  const out: string[] = [];
  for (const m of body.matchAll(INLINE_TAG)) {
    const at = m.index ?? 0;
    if (at > 0 && TAG_BLOCKER.test(body[at - 1])) continue;
    out.push(m[1]);
  }
  return out;
}

function titleOf(inner: string, body: string, fileName: string): string {
  for (const line of inner.split('\n')) {
    if (!/^title:/.test(line)) continue;
    const value = unquote(line.slice(6).trim()).trim();
    if (value) return value;
    break;
  }
  for (const line of body.split('\n')) {
    const m = /^#\s+(\S.*)$/.exec(line);
    if (m) return m[1].trim();
  }
  return fileName.replace(/\.md$/, '');
}

/** A note record from a file's text (links are resolved later, against the whole index). */
export function parseNote(path: string, text: string, mtimeSeconds: number): NoteRecord {
  const { inner, body } = splitFrontMatter(text);
  const tags: string[] = [];
  for (const t of [...frontMatterTags(inner), ...inlineTags(body)]) if (!tags.includes(t)) tags.push(t);
  const name = path.slice(path.lastIndexOf('/') + 1);
  return {
    path,
    title: titleOf(inner, body, name),
    mtime: mtimeSeconds,
    tags,
    text,
    rawLinks: Array.from(text.matchAll(WIKI_LINK), (m) => m[1]),
    links: Object.create(null),
  };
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
}

export function linkLookup(paths: Iterable<string>): LinkLookup {
  const byPath = new Map<string, string>();
  const byTail = new Map<string, string>();
  const byStem = new Map<string, string[]>();
  for (const path of paths) {
    const lower = path.toLowerCase();
    if (!byPath.has(lower)) byPath.set(lower, path);
    const noExt = lower.replace(/\.md$/, '');
    for (let i = noExt.indexOf('/'); i >= 0; i = noExt.indexOf('/', i + 1)) {
      const tail = noExt.slice(i);
      const held = byTail.get(tail);
      if (held === undefined || path.length < held.length) byTail.set(tail, path);
    }
    const stem = noExt.slice(noExt.lastIndexOf('/') + 1);
    const list = byStem.get(stem);
    if (list) list.push(path);
    else byStem.set(stem, [path]);
  }
  return { byPath, byTail, byStem };
}

function shortest(paths: Iterable<string>): string | null {
  let best: string | null = null;
  for (const p of paths) if (best === null || p.length < best.length) best = p;
  return best;
}

export function resolveLink(raw: string, source: string, lookup: LinkLookup): string | null {
  let target = raw.split('|')[0].split('#')[0].trim().replace(/\\/g, '/');
  if (target === '') return source;
  target = target.replace(/\.md$/i, '');
  const folder = source.includes('/') ? source.slice(0, source.lastIndexOf('/')) : '';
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

// ---------------------------------------------------------------- walk and filter

export interface Candidate {
  rel: string;
  name: string;
}

export interface Walk {
  candidates: Candidate[];
  /** Lower-cased relative paths of every folder walked below the root. */
  folders: Set<string>;
}

export async function walk(files: NoteFiles, root: string): Promise<Walk> {
  const candidates: Candidate[] = [];
  const folders = new Set<string>();
  async function visit(rel: string): Promise<void> {
    let entries;
    try {
      entries = await files.readDir(rel ? join(root, rel) : root);
    } catch {
      return;
    }
    const subfolders: string[] = [];
    for (const entry of entries) {
      if (entry.name.startsWith('.')) continue;
      const path = rel ? `${rel}/${entry.name}` : entry.name;
      // Folder links are not followed: a link back up the tree would never end.
      if (entry.isDirectory && !entry.isSymlink) {
        if (!NEVER_WALKED.includes(entry.name)) subfolders.push(path);
      } else if ((entry.isFile || entry.isSymlink) && entry.name.endsWith('.md')) {
        candidates.push({ rel: path, name: entry.name });
      }
    }
    for (const sub of subfolders) {
      folders.add(sub.toLowerCase());
      await visit(sub);
    }
  }
  await visit('');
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

async function readCandidate(files: NoteFiles, root: string, c: Candidate): Promise<NoteRecord | null> {
  try {
    const info = await files.stat(join(root, c.rel));
    if (info.isDirectory || info.size > MAX_NOTE_BYTES) return null;
    const text = await files.readText(join(root, c.rel));
    return parseNote(c.rel, text, info.mtime ? info.mtime / 1000 : 0);
  } catch {
    return null;
  }
}

/** Reads the candidates with at most READS_AT_ONCE reads running; results keep walk order. */
async function readAll(files: NoteFiles, root: string, candidates: Candidate[]): Promise<Array<NoteRecord | null>> {
  const out = new Array<NoteRecord | null>(candidates.length).fill(null);
  let next = 0;
  async function worker(): Promise<void> {
    while (next < candidates.length) {
      const i = next;
      next += 1;
      out[i] = await readCandidate(files, root, candidates[i]);
    }
  }
  await Promise.all(Array.from({ length: Math.min(READS_AT_ONCE, candidates.length) }, worker));
  return out;
}

/** The first line holding the marker, trimmed and cut to 220 characters. */
function contextLine(text: string, marker: string): string {
  const at = text.indexOf(marker);
  if (at < 0) return '';
  const start = text.lastIndexOf('\n', at) + 1;
  const end = text.indexOf('\n', at);
  return text.slice(start, end < 0 ? text.length : end).trim().slice(0, 220);
}

function lastSegment(root: string): string {
  const trimmed = root.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || trimmed;
}

export async function buildIndex(files: NoteFiles, root: string, include?: string): Promise<VaultIndex> {
  const filter = parseInclude(include);
  const walked = await walk(files, root);
  const { selected, warning } = selectCandidates(walked, filter);
  const notes = new Map<string, NoteRecord>();
  for (const note of await readAll(files, root, selected)) if (note) notes.set(note.path, note);

  const lookup = linkLookup(notes.keys());
  const backlinks = new Map<string, Map<string, string>>();
  for (const note of notes.values()) {
    for (const raw of note.rawLinks) {
      if (!(raw in note.links)) note.links[raw] = resolveLink(raw, note.path, lookup);
      const target = note.links[raw];
      if (target === null || target === note.path) continue;
      let sources = backlinks.get(target);
      if (!sources) backlinks.set(target, (sources = new Map()));
      if (sources.has(note.path)) continue;
      const marker = `[[${raw}]]`;
      sources.set(note.path, contextLine(note.text, marker));
    }
  }
  const index: VaultIndex = { root, name: lastSegment(root), notes, backlinks };
  if (warning) index.includeWarning = warning;
  return index;
}

// ---------------------------------------------------------------- root and cache

/** The configured notes-folder path, which need not exist. */
export async function rootLookup(): Promise<string | null> {
  const env = notesEnv();
  try {
    const stored = cleanSettingValue(await env.storedSetting('vaultPath'));
    if (stored) return stored;
  } catch {
    // an unreadable settings file counts as unset
  }
  try {
    const fallback = (await env.settingDefaults()).vaultPath;
    if (typeof fallback === 'string' && fallback !== '') return fallback;
  } catch {
    // no defaults: try the Documents folder
  }
  try {
    const docs = await env.documentDir();
    if (docs) return join(docs, DEFAULT_FOLDER);
  } catch {
    // nothing left to try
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
  requireDesktop();
  const root = await rootLookup();
  if (!root) return null;
  try {
    const info = await notesEnv().files.stat(root);
    return info.isDirectory ? root : null;
  } catch {
    return null;
  }
}

let cached: { key: string; builtAt: number; index: VaultIndex } | null = null;
let building: { key: string; promise: Promise<VaultIndex> } | null = null;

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
  const promise = buildIndex(env.files, root, include);
  const record = { key, promise };
  building = record;
  try {
    const index = await promise;
    cached = { key, builtAt: env.now(), index };
    return index;
  } finally {
    if (building === record) building = null;
  }
}

/** The next get builds anew; a build under way goes on. */
export function markStale(): void {
  if (cached) cached.builtAt = 0;
}

/** Forgets everything (tests, and a change of notes folder). */
export function resetIndexCache(): void {
  cached = null;
  building = null;
}

export interface NotesSummary {
  name: string;
  notes: number;
  warning?: string;
}

export async function summary(): Promise<NotesSummary | null> {
  try {
    const index = await getIndex();
    const out: NotesSummary = { name: index.name, notes: index.notes.size };
    if (index.includeWarning) out.warning = index.includeWarning;
    return out;
  } catch (error) {
    if (isNotesError(error)) return null;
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

export async function listNotes(): Promise<{ name: string; notes: Array<Pick<NoteRecord, 'path' | 'title' | 'mtime' | 'tags'>> }> {
  const index = await getIndex();
  const notes = [...index.notes.values()]
    .map(({ path, title, mtime, tags }) => ({ path, title, mtime, tags }))
    .sort((a, b) => {
      const x = a.path.toLowerCase();
      const y = b.path.toLowerCase();
      return x < y ? -1 : x > y ? 1 : 0;
    });
  return { name: index.name, notes };
}
