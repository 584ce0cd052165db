// The materials downloader: a unit's Canvas modules as a tree with teaching
// weeks, every file sorted into Lectures, Tutorials or Materials, and downloads
// into the unit's folder of the notes folder, recorded in "_tessel/materials.json"
// so a file is fetched once.
import { markStale, notesEnv, notesFolder } from '@/domain/notes';
import { canvasEnv } from './env';
import { CanvasError, FILE_LOCKED, MATERIALS_DESKTOP_ONLY, MaterialsError, NO_NOTES_FOLDER, reasonText } from './errors';
import { allDigits, courseIdOf, inBatches, isObject, pagedGet, pageFileIds } from './client';

export const FOLDERS = ['Lectures', 'Tutorials', 'Materials'] as const;
export type Folder = (typeof FOLDERS)[number];

export const TREE_FRESH_MS = 120_000;
export const PAGES_AT_ONCE = 6;
export const MANIFEST_DIR = '_tessel';
export const MANIFEST_FILE = 'materials.json';

export type ItemType = 'File' | 'Page' | 'Assignment' | 'Quiz' | 'ExternalUrl' | 'ExternalTool' | 'Discussion' | 'SubHeader' | 'Other';
const ITEM_TYPES = new Set<string>(['File', 'Page', 'Assignment', 'Quiz', 'ExternalUrl', 'ExternalTool', 'Discussion', 'SubHeader']);

export interface ModuleItem {
  id: string;
  type: ItemType;
  title: string;
  contentId: string | null;
  pageUrl: string | null;
  htmlUrl: string | null;
  externalUrl: string | null;
  position: number;
  indent: number;
  fileIds: string[];
  fileIdsError: string | null;
  kind: Folder;
}

export interface ModuleRecord {
  id: string;
  name: string;
  position: number;
  week: number | null;
  itemCount: number;
  items: ModuleItem[];
}

export interface ModuleTree {
  unitCode: string;
  courseId: string;
  modules: ModuleRecord[];
  fileItemCount: number;
  pageFileCount: number;
  fetchedAt: string;
}

export interface FileEntry {
  fileId: string;
  title: string;
  module: string;
  week: number | null;
  kind: Folder;
  via: 'file-item' | 'page';
  itemUrl: string | null;
}

export interface ManifestEntry {
  fileId: string;
  unit: string;
  kind: Folder;
  path: string;
  name: string;
  size: number;
  contentType: string;
  downloadedAt: string;
}

export interface Manifest {
  version: 1;
  files: Record<string, ManifestEntry>;
}

export interface Downloaded {
  fileId: string;
  unitCode: string;
  kind: Folder;
  path: string;
  relativePath: string;
  name: string;
  size: number;
  contentType: string;
  skipped: boolean;
}

type Json = Record<string, unknown>;
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const nonEmpty = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const numberOr0 = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function requireMaterialsDesktop(): void {
  if (!canvasEnv().isDesktop()) throw new MaterialsError(MATERIALS_DESKTOP_ONLY);
}

// ---------------------------------------------------------------- names and weeks

/** The unit code as the downloader accepts it, or null. */
export function unitCode(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const code = value.trim().toUpperCase();
  return /^[A-Z]{4}\d{4}$/.test(code) ? code : null;
}

function requireUnit(value: unknown): string {
  const code = unitCode(value);
  if (!code) throw new MaterialsError(`Unknown unit code: ${JSON.stringify(value) ?? String(value)}`);
  return code;
}

const WEEK_PATTERNS = [
  /\b(?:weeks?|wk)[\s._-]*0*(\d{1,2})(?!\d)/i,
  /\b(?:module|topic|lecture)[\s._-]*0*(\d{1,2})(?!\d)/i,
];

/** The teaching week a name gives, 1 to 13, or null. */
export function weekOfName(name: unknown): number | null {
  if (typeof name !== 'string') return null;
  for (const pattern of WEEK_PATTERNS) {
    const m = pattern.exec(name);
    if (!m) continue;
    const n = Number(m[1]);
    return n >= 1 && n <= 13 ? n : null;
  }
  return null;
}

const GENERIC = new RegExp(
  '^\\s*(?:' +
    [
      '(?:unit|course|subject)\\s+(?:information|info|outline|overview|details|guide|resources)',
      'assessments?\\b',
      'assessment\\s+(?:information|details|tasks?|hub)',
      '(?:(?:additional|useful|learning|general|library|unit|course)\\s*)?resources?\\b',
      'readings?\\b',
      'welcome\\b',
      'start\\s+here\\b',
      'getting\\s+started\\b',
      'introduction\\s+to\\s+(?:the\\s+)?(?:unit|course)\\b',
      'announcements?\\b',
      'help\\b',
      'support\\b',
      '(?:final\\s+)?(?:exam|exams|examination)(?:\\s*(?:information|preparation|prep|revision))?\\s*$',
      'past\\s+(?:exam|exams|paper|papers)\\b',
      'echo\\s*360\\b',
      'lecture\\s+(?:recording|recordings)\\b',
    ].join('|') +
    ')',
  'i',
);

/** True for module names that are not teaching weeks (unit information, readings, exams…). */
export function isGenericModule(name: unknown): boolean {
  return typeof name === 'string' && GENERIC.test(name);
}

/** The week of each module: from its name, or counted in order when no name gives one. */
export function weeksOfModules<M extends { name: string }>(modules: readonly M[]): Array<{ module: M; week: number | null }> {
  const numbered = modules.some((m) => !isGenericModule(m.name) && weekOfName(m.name) !== null);
  let count = 0;
  return modules.map((module) => {
    if (isGenericModule(module.name)) return { module, week: null };
    const named = weekOfName(module.name);
    if (named !== null) return { module, week: named };
    if (numbered) return { module, week: null };
    count += 1;
    return { module, week: count <= 13 ? count : null };
  });
}

export function modulesOfWeek(tree: ModuleTree, week: number): ModuleRecord[] {
  return tree.modules.filter((m) => m.week === week);
}

const TUTORIAL_WORDS = /\b(?:tutorial|tute|workshop|seminar|lab|labs|practical|prac|pbl|problem set|exercise|exercises)\b/i;
const LECTURE_WORDS = /\b(?:lecture|lectures|slides|deck|recording|recordings)\b/i;

/** The folder of an item: the module's name decides first, then the item's title. */
export function kindOf(moduleName: string, itemTitle: string): Folder {
  for (const name of [moduleName, itemTitle]) {
    if (TUTORIAL_WORDS.test(name)) return 'Tutorials';
    if (LECTURE_WORDS.test(name)) return 'Lectures';
  }
  return 'Materials';
}

// ---------------------------------------------------------------- module tree

function itemRecord(raw: Json, moduleName: string): ModuleItem {
  const type = (typeof raw.type === 'string' && ITEM_TYPES.has(raw.type) ? raw.type : 'Other') as ItemType;
  const title = text(raw.title) ?? '';
  const contentId = raw.content_id === undefined || raw.content_id === null ? null : String(raw.content_id);
  return {
    id: String(raw.id ?? ''),
    type,
    title,
    contentId,
    pageUrl: nonEmpty(raw.page_url),
    htmlUrl: nonEmpty(raw.html_url),
    externalUrl: nonEmpty(raw.external_url),
    position: numberOr0(raw.position),
    indent: numberOr0(raw.indent),
    fileIds: type === 'File' && contentId !== null && allDigits(contentId) ? [contentId] : [],
    fileIdsError: null,
    kind: kindOf(moduleName, title),
  };
}

const trees = new Map<string, { at: number; tree: ModuleTree }>();

/** A unit's Canvas modules with their items, weeks and kinds; reused for two minutes. */
export async function moduleTree(code: unknown, options: { pageFiles?: boolean; force?: boolean } = {}): Promise<ModuleTree> {
  requireMaterialsDesktop();
  const unit = requireUnit(code);
  const pageFiles = options.pageFiles ?? true;
  const key = `${unit}|${pageFiles ? 'pages' : 'nopages'}`;
  const env = canvasEnv();
  const cached = trees.get(key);
  if (!options.force && cached && env.now() - cached.at < TREE_FRESH_MS) return cached.tree;

  const courseId = await courseIdOf(unit);
  const rawModules = await pagedGet(`courses/${courseId}/modules`, { 'include[]': 'items', per_page: 50 }, { maxPages: 10 });
  const modules: ModuleRecord[] = [];
  for (const raw of Array.isArray(rawModules) ? rawModules : []) {
    if (!isObject(raw)) continue;
    const name = text(raw.name) ?? '';
    const id = String(raw.id ?? '');
    let rawItems: unknown[] = [];
    if (Array.isArray(raw.items)) rawItems = raw.items;
    else if (typeof raw.items_count === 'number' && raw.items_count > 0 && allDigits(id)) {
      const listed = await pagedGet(`courses/${courseId}/modules/${id}/items`, { per_page: 100 }, { maxPages: 5 });
      rawItems = Array.isArray(listed) ? listed : [];
    }
    const items = rawItems.filter(isObject).map((item) => itemRecord(item, name));
    modules.push({
      id,
      name,
      position: numberOr0(raw.position),
      week: null,
      itemCount: typeof raw.items_count === 'number' ? raw.items_count : items.length,
      items,
    });
  }
  for (const { module, week } of weeksOfModules(modules)) module.week = week;

  if (pageFiles) {
    const pageItems = modules.flatMap((m) => m.items.filter((i) => i.type === 'Page'));
    await inBatches(pageItems, PAGES_AT_ONCE, async (item) => {
      if (!item.pageUrl) {
        item.fileIdsError = 'That page has no address in Canvas';
        return;
      }
      try {
        item.fileIds = await pageFileIds(courseId, item.pageUrl);
      } catch (error) {
        item.fileIds = [];
        item.fileIdsError = reasonText(error);
      }
    });
  }
  const distinct = (type: ItemType) => new Set(modules.flatMap((m) => m.items.filter((i) => i.type === type).flatMap((i) => i.fileIds))).size;
  const tree: ModuleTree = {
    unitCode: unit,
    courseId,
    modules,
    fileItemCount: distinct('File'),
    pageFileCount: pageFiles ? distinct('Page') : 0,
    fetchedAt: new Date(env.now()).toISOString(),
  };
  trees.set(key, { at: env.now(), tree });
  return tree;
}

/** Forgets every kept module tree. */
export function forgetModuleTrees(): void {
  trees.clear();
}

/** Every file of the tree once, where it first appears. */
export function fileList(tree: ModuleTree): FileEntry[] {
  const seen = new Set<string>();
  const out: FileEntry[] = [];
  for (const mod of tree.modules) {
    for (const item of mod.items) {
      for (const fileId of item.fileIds) {
        if (seen.has(fileId)) continue;
        seen.add(fileId);
        out.push({
          fileId,
          title: item.title,
          module: mod.name,
          week: mod.week ?? weekOfName(item.title),
          kind: item.kind,
          via: item.type === 'Page' ? 'page' : 'file-item',
          itemUrl: item.htmlUrl,
        });
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- manifest

const emptyManifest = (): Manifest => ({ version: 1, files: {} });
const isFolder = (value: unknown): value is Folder => typeof value === 'string' && (FOLDERS as readonly string[]).includes(value);
const manifestPath = (root: string) => `${root.replace(/\/+$/, '')}/${MANIFEST_DIR}/${MANIFEST_FILE}`;

/** The manifest's entries that can be trusted; anything else reads as absent. */
export function parseManifest(textValue: string): Manifest {
  let raw: unknown;
  try {
    raw = JSON.parse(textValue);
  } catch {
    return emptyManifest();
  }
  if (!isObject(raw) || !isObject(raw.files)) return emptyManifest();
  const out = emptyManifest();
  for (const [key, entry] of Object.entries(raw.files)) {
    if (!isObject(entry)) continue;
    const fileId = text(entry.fileId) ?? '';
    const unit = text(entry.unit) ?? '';
    const path = text(entry.path) ?? '';
    if (!allDigits(fileId) || !/^[A-Z]{4}\d{4}$/.test(unit) || path === '' || path.includes('..') || !isFolder(entry.kind)) continue;
    if (key !== `${unit}:${fileId}`) continue;
    const size = typeof entry.size === 'number' && Number.isFinite(entry.size) && entry.size >= 0 ? entry.size : 0;
    out.files[key] = {
      fileId,
      unit,
      kind: entry.kind,
      path,
      name: text(entry.name) ?? '',
      size,
      contentType: text(entry.contentType) ?? '',
      downloadedAt: text(entry.downloadedAt) ?? '',
    };
  }
  return out;
}

async function readManifestAt(root: string): Promise<Manifest> {
  try {
    return parseManifest(await notesEnv().files.readText(manifestPath(root)));
  } catch {
    return emptyManifest();
  }
}

/** The materials manifest; empty without a notes folder or a readable file. */
export async function readManifest(): Promise<Manifest> {
  requireMaterialsDesktop();
  const root = await notesFolder();
  return root ? readManifestAt(root) : emptyManifest();
}

/** The Canvas file ids recorded as downloaded for a unit. */
export async function downloadedIds(code: unknown): Promise<Set<string>> {
  requireMaterialsDesktop();
  const unit = requireUnit(code);
  const manifest = await readManifest();
  return new Set(Object.values(manifest.files).filter((e) => e.unit === unit).map((e) => e.fileId));
}

// One manifest write at a time per notes folder, each reading the file again
// just before it writes: downloads that finish together all stay recorded.
const manifestWrites = new Map<string, Promise<unknown>>();

function recordDownload(root: string, entry: ManifestEntry): Promise<void> {
  const previous = manifestWrites.get(root) ?? Promise.resolve();
  const write = previous.catch(() => {}).then(async () => {
    const files = notesEnv().files;
    const manifest = await readManifestAt(root);
    manifest.files[`${entry.unit}:${entry.fileId}`] = entry;
    await files.mkdir(`${root.replace(/\/+$/, '')}/${MANIFEST_DIR}`, { recursive: true });
    await files.writeText(manifestPath(root), `${JSON.stringify(manifest, null, 2)}\n`);
  });
  manifestWrites.set(root, write);
  void write.finally(() => {
    if (manifestWrites.get(root) === write) manifestWrites.delete(root);
  });
  return write;
}

// ---------------------------------------------------------------- pending and download

/** The tree's files that the manifest does not record for the unit. */
export async function pendingFiles(code: unknown, options: { tree?: ModuleTree; force?: boolean } = {}): Promise<FileEntry[]> {
  requireMaterialsDesktop();
  const unit = requireUnit(code);
  const tree = options.tree && options.tree.unitCode === unit ? options.tree : await moduleTree(unit, { force: options.force });
  const done = await downloadedIds(unit);
  return fileList(tree).filter((f) => !done.has(f.fileId));
}

const SUBDIR = /^[A-Za-z0-9][A-Za-z0-9 _-]{0,39}$/;

// A file asked for twice while its first download runs is downloaded once.
const inFlight = new Map<string, Promise<Downloaded>>();

/** Downloads one Canvas file into the unit's folder, unless the manifest shows it is already there. */
export function download(fileId: unknown, code: unknown, kind: unknown, options: { subdir?: string } = {}): Promise<Downloaded> {
  try {
    requireMaterialsDesktop();
  } catch (error) {
    return Promise.reject(error);
  }
  const id = String(fileId ?? '').trim();
  const key = `${unitCode(code) ?? ''}:${id}:${String(kind)}:${options.subdir ?? ''}`;
  const running = inFlight.get(key);
  if (running) return running;
  const work = downloadOnce(id, code, kind, options);
  inFlight.set(key, work);
  void work.then(
    () => inFlight.delete(key),
    () => inFlight.delete(key),
  );
  return work;
}

async function downloadOnce(id: string, code: unknown, kind: unknown, options: { subdir?: string }): Promise<Downloaded> {
  // Ids beyond what a number carries exactly would name another file.
  if (!allDigits(id) || !Number.isSafeInteger(Number(id))) throw new MaterialsError('Unknown file id');
  const unit = requireUnit(code);
  if (!isFolder(kind)) throw new MaterialsError(`Unknown materials folder: ${JSON.stringify(kind) ?? String(kind)}`);
  let subdir: string | null = null;
  if (options.subdir !== undefined && options.subdir !== '') {
    subdir = options.subdir.trim();
    if (!SUBDIR.test(subdir)) throw new MaterialsError(`Unusable folder name: ${JSON.stringify(subdir)}`);
  }
  const root = await notesFolder();
  if (!root) throw new MaterialsError(NO_NOTES_FOLDER);
  const base = root.replace(/\/+$/, '');
  const manifest = await readManifestAt(root);

  const meta = await pagedGet(`files/${id}`);
  if (!isObject(meta)) throw new CanvasError(`Canvas returned non-JSON for files/${id}`);
  if (meta.locked === true || !nonEmpty(meta.url)) throw new CanvasError(FILE_LOCKED);
  const canvasSize = typeof meta.size === 'number' && Number.isFinite(meta.size) ? meta.size : null;
  const metaType = text(meta['content-type']) ?? text(meta.content_type) ?? '';

  const recorded = manifest.files[`${unit}:${id}`];
  if (recorded) {
    const at = recorded.path.startsWith('/') ? recorded.path : `${base}/${recorded.path}`;
    try {
      const info = await notesEnv().files.stat(at);
      if (info.isFile && info.size === (canvasSize ?? recorded.size)) {
        return {
          fileId: id,
          unitCode: unit,
          kind: recorded.kind,
          path: at,
          relativePath: recorded.path,
          name: recorded.name,
          size: info.size,
          contentType: recorded.contentType,
          skipped: true,
        };
      }
    } catch {
      // gone from the notes folder: download it again
    }
  }

  const destDir = [base, unit, kind, ...(subdir ? [subdir] : [])].join('/');
  let result;
  try {
    result = await canvasEnv().download({ fileId: Number(id), destDir });
  } catch (reason) {
    throw new MaterialsError(reasonText(reason));
  }
  const name = result.path.slice(result.path.lastIndexOf('/') + 1);
  const r = [unit, kind, ...(subdir ? [subdir] : []), name].join('/');
  let relativePath: string;
  if (result.path.endsWith(`/${r}`)) relativePath = r;
  else if (result.path.startsWith(`${base}/`)) relativePath = result.path.slice(base.length).replace(/^\/+/, '');
  else relativePath = result.path;

  const entry: ManifestEntry = {
    fileId: id,
    unit,
    kind,
    path: relativePath,
    name,
    size: result.bytes,
    contentType: result.content_type || metaType,
    downloadedAt: new Date(canvasEnv().now()).toISOString(),
  };
  await recordDownload(root, entry);
  markStale();
  return { fileId: id, unitCode: unit, kind, path: result.path, relativePath, name, size: result.bytes, contentType: entry.contentType, skipped: false };
}

export interface DownloadProgress {
  /** Files finished so far (downloaded, skipped or failed). */
  done: number;
  total: number;
  /** The file being fetched now, or null once every file is finished. */
  current: FileEntry | null;
}

export interface DownloadOutcome {
  saved: Downloaded[];
  failed: Array<{ file: FileEntry; message: string }>;
}

/**
 * Downloads the files one after another into their kinds' folders, telling
 * `onProgress` before each file and once at the end. A failed file is noted
 * and the rest go on.
 */
export async function downloadFiles(
  code: unknown,
  files: readonly FileEntry[],
  options: { onProgress?: (progress: DownloadProgress) => void } = {},
): Promise<DownloadOutcome> {
  requireMaterialsDesktop();
  const unit = requireUnit(code);
  const outcome: DownloadOutcome = { saved: [], failed: [] };
  const total = files.length;
  for (let i = 0; i < total; i += 1) {
    options.onProgress?.({ done: i, total, current: files[i] });
    try {
      outcome.saved.push(await download(files[i].fileId, unit, files[i].kind));
    } catch (error) {
      outcome.failed.push({ file: files[i], message: reasonText(error) });
    }
  }
  options.onProgress?.({ done: total, total, current: null });
  return outcome;
}

// ---------------------------------------------------------------- unit modules

export interface UnitModule {
  name: string;
  week: number | null;
  items: Array<{ type: ItemType; title: string; contentId: string | null; embeddedFileIds: string[] }>;
}

const NOT_AVAILABLE = [MATERIALS_DESKTOP_ONLY, NO_NOTES_FOLDER, 'Canvas is only available in the Tessel desktop app', 'Add your Canvas token in Settings'];

/** A unit's modules with their items; empty while Canvas or the notes folder is not set up. */
export async function unitModules(code: unknown): Promise<UnitModule[]> {
  if (!canvasEnv().isDesktop()) return [];
  try {
    const tree = await moduleTree(code);
    return tree.modules.map((m) => ({
      name: m.name,
      week: m.week,
      items: m.items.map((i) => ({ type: i.type, title: i.title, contentId: i.contentId, embeddedFileIds: i.type === 'Page' ? i.fileIds : [] })),
    }));
  } catch (error) {
    if (NOT_AVAILABLE.includes(reasonText(error))) return [];
    throw error;
  }
}
