// Project folder files: the walker that lists a folder for the assistant,
// the read that only reaches files that walk would list, and the guarded
// writers Pim uses inside the notes folder.
import { notesEnv } from '@/domain/notes/env';
import { NO_NOTES_FOLDER, NotesError } from '@/domain/notes/errors';
import type { NoteDirEntry } from '@/domain/notes/files';
import { cutWhole, dropDisguises, NAME_BYTES, settled, splitExtension } from '@/domain/notes/names';
import { safeName, join } from '@/domain/notes/values';
import { markStale, notesFolder } from '@/domain/notes/vaultIndex';
import { extraction } from './extraction';
import { reportError } from '@/platform/shell/report';

export const PROJECTS_DESKTOP_ONLY = 'Projects are only available in the Tessel desktop app';
export const OUTSIDE_FOLDER = 'That folder is not inside your notes folder';
export const WALK_DEPTH = 6;
export const WALK_FILES = 1500;
export const UNIQUE_TRIES = 200;
const SKIPPED_FOLDERS = new Set(['_extracted', '_converted', 'Pim']);

/** The folder rule: a relative folder inside the notes folder, no hidden or climbing segment. */
export function checkFolder(value: unknown): string {
  const folder = typeof value === 'string' ? value.trim().replace(/\/+$/, '') : '';
  if (
    folder === '' ||
    folder.length > 600 ||
    folder.startsWith('/') ||
    folder.startsWith('~') ||
    /[\\\u0000-\u001f\u007f-\u009f]/.test(folder) ||
    folder.split('/').some((s) => s === '' || s === '.' || s === '..' || s.startsWith('.'))
  ) {
    throw new NotesError(OUTSIDE_FOLDER);
  }
  return folder;
}

export function isFolderSafe(value: unknown): boolean {
  try {
    checkFolder(value);
    return true;
  } catch {
    return false;
  }
}

export async function projectsRoot(): Promise<string> {
  if (!notesEnv().isDesktop()) throw new NotesError(PROJECTS_DESKTOP_ONLY);
  const root = await notesFolder();
  if (!root) throw new NotesError(NO_NOTES_FOLDER);
  return root;
}

/**
 * The entry named by each segment, read from the listing of its parent: every
 * segment must be a real folder (never a link) and the last of the wanted kind.
 * Returns the absolute path, or null.
 */
async function lookUp(root: string, segments: string[], want: 'file' | 'folder'): Promise<string | null> {
  const { files } = notesEnv();
  let current = root;
  for (let i = 0; i < segments.length; i += 1) {
    let entries: NoteDirEntry[];
    try {
      entries = await files.readDir(current);
    } catch {
      return null;
    }
    const entry = entries.find((e) => e.name === segments[i]);
    const last = i === segments.length - 1;
    if (!entry || entry.isSymlink) return null;
    if (!last && !entry.isDirectory) return null;
    if (last && (want === 'file' ? !entry.isFile : !entry.isDirectory)) return null;
    current = join(current, segments[i]);
  }
  return current;
}

export async function folderExists(folder: string): Promise<boolean> {
  const rel = checkFolder(folder);
  return (await lookUp(await projectsRoot(), rel.split('/'), 'folder')) !== null;
}

export interface ProjectFile {
  /** Notes-folder relative. */
  path: string;
  /** Relative to the walked folder. */
  rel: string;
  name: string;
  kind: string;
  size: number;
  mtime: number | null;
}

function walkedName(name: string, isDirectory: boolean): boolean {
  if (name.startsWith('.') || name.startsWith('_') || name.endsWith('.part')) return false;
  return !(isDirectory && SKIPPED_FOLDERS.has(name));
}

const byCodeUnits = (a: NoteDirEntry, b: NoteDirEntry) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

/** Every file below the folder, at most six levels down and 1500 files, links never followed. */
export async function walkFolder(folder: string): Promise<ProjectFile[]> {
  const rel = checkFolder(folder);
  const root = await projectsRoot();
  const base = await lookUp(root, rel.split('/'), 'folder');
  if (!base) return [];
  const { files } = notesEnv();
  const out: ProjectFile[] = [];
  // An explicit stack, so a deep tree costs memory in proportion, not stack
  // frames; entries go on it in reverse so they come off in name order, each
  // folder's files at its place among its siblings.
  type Item = { dir: string; rel: string; depth: number; name: string; folder: boolean };
  const stack: Item[] = [{ dir: base, rel: '', depth: 0, name: '', folder: true }];
  while (stack.length && out.length < WALK_FILES) {
    const item = stack.pop() as Item;
    if (!item.folder) {
      let size = 0;
      let mtime: number | null = null;
      try {
        const info = await files.stat(item.dir);
        size = info.size;
        mtime = info.mtime;
      } catch (error) {
        // listed without size
        reportError("reading a project file's size", error);
      }
      out.push({ path: `${rel}/${item.rel}`, rel: item.rel, name: item.name, kind: extraction().kindOfName(item.name), size, mtime });
      continue;
    }
    let entries: NoteDirEntry[];
    try {
      entries = (await files.readDir(item.dir)).sort(byCodeUnits);
    } catch {
      continue;
    }
    for (let i = entries.length - 1; i >= 0; i -= 1) {
      const entry = entries[i];
      if (entry.isSymlink || !walkedName(entry.name, entry.isDirectory)) continue;
      const relPath = item.rel ? `${item.rel}/${entry.name}` : entry.name;
      const full = join(item.dir, entry.name);
      if (entry.isDirectory) {
        if (item.depth < WALK_DEPTH) stack.push({ dir: full, rel: relPath, depth: item.depth + 1, name: entry.name, folder: true });
      } else if (entry.isFile) {
        stack.push({ dir: full, rel: relPath, depth: item.depth, name: entry.name, folder: false });
      }
    }
  }
  return out;
}

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '0 B';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/**
 * The text of a notes-folder file, or null. The path is looked up entry by
 * entry in folder listings that show links as links, so a link in the notes
 * folder never brings an outside file to the model.
 */
export async function readProjectText(path: string): Promise<string | null> {
  let rel: string;
  try {
    rel = checkFolder(path);
  } catch {
    return null;
  }
  const root = await projectsRoot();
  const full = await lookUp(root, rel.split('/'), 'file');
  if (!full) return null;
  try {
    return (await extraction().extractText(full)).text;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- guarded writers

const OWN_FILE = /(^|\/)Pim\/(projects\.json|memory\.md|Artifacts\/[a-z0-9-]{1,120}\.json)$/;
const ARTIFACT_FILE = /(^|\/)Pim\/Artifacts\/[a-z0-9-]{1,120}\.json$/;

export function isPimOwnFile(path: string): boolean {
  return OWN_FILE.test(path);
}

/** Creates the folder (and its parents) inside the notes folder. */
export async function ensureFolder(path: string): Promise<void> {
  const rel = checkFolder(path);
  const full = join(await projectsRoot(), rel);
  const { files } = notesEnv();
  if (!(await files.exists(full))) await files.mkdir(full, { recursive: true });
}

/** Replaces one of Pim's own files, and nothing else. */
export async function guardedRewrite(path: string, text: string): Promise<void> {
  let rel: string;
  try {
    rel = checkFolder(path);
  } catch {
    throw new NotesError('Pim only rewrites its own files');
  }
  if (!isPimOwnFile(rel)) throw new NotesError('Pim only rewrites its own files');
  const parent = rel.slice(0, rel.lastIndexOf('/'));
  if (parent) await ensureFolder(parent);
  await notesEnv().files.writeText(join(await projectsRoot(), rel), text);
  markStale();
}

/** Removes a deleted chat's artifact file; a missing one is no error. */
export async function guardedRemoveArtifact(path: string): Promise<void> {
  let rel: string;
  try {
    rel = checkFolder(path);
  } catch {
    throw new NotesError("Pim only removes a deleted chat's own artifacts");
  }
  if (!ARTIFACT_FILE.test(rel)) throw new NotesError("Pim only removes a deleted chat's own artifacts");
  const full = join(await projectsRoot(), rel);
  const { files } = notesEnv();
  if (!(await files.exists(full))) return;
  await files.remove(full);
  markStale();
}

const projectFileName = settled((name: string): string => {
  const split = splitExtension(dropDisguises(name).replace(/[.\s]+$/u, ''));
  const ext = split.ext.toLowerCase();
  // With its extension and the " (99)" of a free name, within a file name's bytes.
  const room = NAME_BYTES - ' (99)'.length - (ext ? ext.length + 1 : 0);
  const stem = cutWhole(safeName(split.stem, 'file'), Infinity, room).replace(/[. ]+$/, '') || 'file';
  return ext ? `${stem}.${ext}` : stem;
});

/** The cleaned file name: its stem cleaned, its extension kept when short and plain. */
export function cleanFileName(name: string): { stem: string; ext: string } {
  return splitExtension(projectFileName(String(name ?? '')));
}

/** Writes a new file under the first free name, "{stem} (2).{ext}" and on, never over a file. */
export async function writeUnique(folder: string, name: string, data: string | Uint8Array): Promise<{ path: string; name: string }> {
  const rel = checkFolder(folder);
  await ensureFolder(rel);
  const root = await projectsRoot();
  const { stem, ext } = cleanFileName(name);
  const { files } = notesEnv();
  for (let n = 1; n <= UNIQUE_TRIES; n += 1) {
    const fileName = `${n === 1 ? stem : `${stem} (${n})`}${ext ? `.${ext}` : ''}`;
    const full = join(join(root, rel), fileName);
    if (await files.exists(full)) continue;
    try {
      if (typeof data === 'string') await files.writeText(full, data, { createNew: true });
      else await files.writeBytes(full, data, { createNew: true });
    } catch (error) {
      // Another writer took the name meanwhile: the next one is tried.
      if (await files.exists(full).catch(() => false)) continue;
      throw error;
    }
    markStale();
    return { path: `${rel}/${fileName}`, name: fileName };
  }
  throw new NotesError('Too many files with that name already');
}

// ---------------------------------------------------------------- files added to a project

export const PROJECT_FILE_LIMIT = 31_457_280;

/** The attachable kind of a file by its extension, then its media type; null when it cannot be read. */
export function attachableKind(name: string, type = ''): string | null {
  const ext = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
  const byExt: Record<string, string> = { pdf: 'pdf', docx: 'docx', pptx: 'pptx', xlsx: 'xlsx', csv: 'csv', md: 'text', markdown: 'text', txt: 'text', png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image' };
  if (Object.hasOwn(byExt, ext)) return byExt[ext];
  const media = type.split(';')[0].trim().toLowerCase();
  const byType: Record<string, string> = { 'application/pdf': 'pdf', 'text/plain': 'text', 'text/markdown': 'text', 'text/csv': 'csv', 'image/png': 'image', 'image/jpeg': 'image', 'image/gif': 'image', 'image/webp': 'image' };
  return Object.hasOwn(byType, media) ? byType[media] : null;
}

export async function addFileToProject(folder: string, file: { name: string; type?: string; bytes: Uint8Array }): Promise<{ path: string; name: string }> {
  if (!attachableKind(file.name, file.type)) {
    throw new NotesError(`${file.name} is not a kind of file Pim can read. PDF, Word, PowerPoint, Excel, CSV, text, markdown and pictures are.`);
  }
  if (file.bytes.length > PROJECT_FILE_LIMIT) throw new NotesError(`${file.name} is larger than 30 MB.`);
  return writeUnique(`${checkFolder(folder)}/Knowledge`, file.name, file.bytes);
}

/**
 * The absolute path of a notes-folder file, found entry by entry in listings
 * that show links as links, or null when any part is missing, a link, or not
 * of the wanted kind. Stored paths (a chat's attachments) go through this
 * before their bytes are read.
 */
export async function resolveNotesFile(path: string): Promise<string | null> {
  let rel: string;
  try {
    rel = checkFolder(path);
  } catch {
    return null;
  }
  return lookUp(await projectsRoot(), rel.split('/'), 'file');
}
