// The small file store under the memory and chat notes, and the incognito
// switch that stops every save.
import { notesEnv } from '../env';
import { NO_NOTES_FOLDER, NotesError } from '../errors';
import { join } from '../values';
import { markStale, notesFolder } from '../vaultIndex';
import { valueStore, type StoreApi } from '@/ui/store';
import { reportError } from '@/platform/shell/report';

export const MEMORY_DESKTOP_ONLY = 'Memory is only available in the Tessel desktop app';
export const INCOGNITO_TEXT = 'Incognito is on, so nothing is saved to your notes';

/** The refusal of every save, update and delete while incognito is on. */
export class IncognitoError extends Error {
  constructor() {
    super(INCOGNITO_TEXT);
    this.name = 'IncognitoError';
  }
}

/** The process-wide incognito switch. */
export const incognitoStore: StoreApi<boolean> = valueStore(false);

export function isIncognito(): boolean {
  return incognitoStore.getState();
}

export function setIncognito(on: boolean): void {
  incognitoStore.setState(on, true);
}

export function subscribeIncognito(fn: (on: boolean) => void): () => void {
  return incognitoStore.subscribe((on) => fn(on));
}

export function refuseInIncognito(): void {
  if (incognitoStore.getState()) throw new IncognitoError();
}

async function root(): Promise<string> {
  if (!notesEnv().isDesktop()) throw new NotesError(MEMORY_DESKTOP_ONLY);
  const folder = await notesFolder();
  if (!folder) throw new NotesError(NO_NOTES_FOLDER);
  return folder;
}

export interface Listed {
  name: string;
  mtime: number | null;
}

/** The ".md" files directly in the folder, not hidden; an unreadable folder lists nothing. */
export async function listFolder(folder: string): Promise<Listed[]> {
  const base = join(await root(), folder);
  const { files } = notesEnv();
  let entries;
  try {
    entries = await files.readDir(base);
  } catch {
    return [];
  }
  const out: Listed[] = [];
  for (const entry of entries) {
    // A link could point anywhere; only the folder's own files are notes here.
    if (!entry.isFile || entry.isSymlink || entry.name.startsWith('.') || !entry.name.endsWith('.md')) continue;
    let mtime: number | null = null;
    try {
      mtime = (await files.stat(join(base, entry.name))).mtime;
    } catch (error) {
      // listed without a time
      reportError("reading a note's time", error);
    }
    out.push({ name: entry.name, mtime });
  }
  return out;
}

export async function readFile(rel: string): Promise<string> {
  return notesEnv().files.readText(join(await root(), rel));
}

export async function fileExists(rel: string): Promise<boolean> {
  return notesEnv().files.exists(join(await root(), rel));
}

/** Writes (creating the parent folders); `createNew` fails when a file is already there. */
export async function writeFile(rel: string, text: string, options: { createNew?: boolean } = {}): Promise<void> {
  const full = join(await root(), rel);
  const { files } = notesEnv();
  const parent = full.slice(0, full.lastIndexOf('/'));
  if (!(await files.exists(parent))) await files.mkdir(parent, { recursive: true });
  await files.writeText(full, text, options.createNew ? { createNew: true } : {});
  markStale();
}

export async function removeFile(rel: string): Promise<void> {
  await notesEnv().files.remove(join(await root(), rel));
  markStale();
}
