// Scoped file access: every path is absolute and checked by the native half
// against the file-access scope (allow and deny lists, grown by dialog picks).
import { Channel, invoke } from './core';

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null; // milliseconds since the epoch
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  /** Of the entry itself (a link's own, not its target's). */
  size: number;
  mtime: number | null;
}

export interface WatchEvent {
  kind: 'create' | 'modify' | 'remove' | 'rename' | 'other';
  paths: string[];
}

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });
export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path });
export const lstat = (path: string) => invoke<FileInfo>('plugin:fs|lstat', { path });
export const readDir = (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path });
export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });
export const readFile = async (path: string) => new Uint8Array(await invoke<ArrayBuffer>('plugin:fs|read_file', { path }));
export const writeTextFile = (path: string, contents: string, options: { createNew?: boolean; append?: boolean } = {}) =>
  invoke<void>('plugin:fs|write_text_file', { path, contents, ...options });
export const writeFile = (path: string, data: Uint8Array, options: { createNew?: boolean } = {}) =>
  invoke<void>('plugin:fs|write_file', { path, data: Array.from(data), ...options });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<void>('plugin:fs|mkdir', { path, recursive: options.recursive ?? false });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<void>('plugin:fs|remove', { path, recursive: options.recursive ?? false });
export const rename = (from: string, to: string) => invoke<void>('plugin:fs|rename', { from, to });

/** Watches a folder (recursively when asked); resolves to the function that stops watching. */
export async function watch(
  path: string,
  onEvent: (event: WatchEvent) => void,
  options: { recursive?: boolean; delayMs?: number } = {},
): Promise<() => Promise<void>> {
  const channel = new Channel<WatchEvent>(onEvent);
  const id = await invoke<number>('plugin:fs|watch', {
    path,
    recursive: options.recursive ?? false,
    delayMs: options.delayMs ?? 500,
    onEvent: channel,
  });
  return async () => {
    channel.close();
    await invoke('plugin:fs|unwatch', { id });
  };
}

/** What changed below a journal's folder since the last take, relative to it. */
export interface JournalTake {
  /** False when some change may be missing (a look at everything is due). */
  complete: boolean;
  /** True when the journal can no longer follow the folder at all. */
  ended: boolean;
  paths: string[];
}

export interface ChangeJournal {
  /** Every change made before the call is in the answer. */
  take(): Promise<JournalTake>;
  stop(): Promise<void>;
  /**
   * The tree's listings, read as the journal started (relative folder, "" for
   * the folder itself -> its entries, sorted as readDir sorts them): whatever
   * changed after a folder was listed is in the first take. Absent when the
   * tree was too large to list at once; a folder missing from them (a hidden
   * or unlisted one, one that could not be read) is read with readDir.
   */
  listings?: Map<string, DirEntry[]>;
  /** True when the journal was started with `onChange` and calls it as changes come. */
  tells?: boolean;
}

/** One folder of the journal's listings as the shell sends them: names, a kind letter each, sizes, times. */
type CompactListing = [string[], string, number[], number[]];

const KINDS: Record<string, Pick<DirEntry, 'isFile' | 'isDirectory' | 'isSymlink'>> = {
  f: { isFile: true, isDirectory: false, isSymlink: false },
  d: { isFile: false, isDirectory: true, isSymlink: false },
  l: { isFile: false, isDirectory: false, isSymlink: true },
  o: { isFile: false, isDirectory: false, isSymlink: false },
};

function isCompact(row: unknown): row is CompactListing {
  if (!Array.isArray(row) || row.length !== 4) return false;
  const [names, kinds, sizes, mtimes] = row as unknown[];
  return (
    Array.isArray(names) &&
    typeof kinds === 'string' &&
    Array.isArray(sizes) &&
    Array.isArray(mtimes) &&
    kinds.length === names.length &&
    sizes.length === names.length &&
    mtimes.length === names.length
  );
}

/** The journal's compact listings as entries; a folder whose row is malformed is left out (and so read on its own). */
export function journalListings(compact: unknown): Map<string, DirEntry[]> | undefined {
  if (compact === null || typeof compact !== 'object' || Array.isArray(compact)) return undefined;
  const out = new Map<string, DirEntry[]>();
  for (const [folder, row] of Object.entries(compact as Record<string, unknown>)) {
    if (!isCompact(row)) continue;
    const [names, kinds, sizes, mtimes] = row;
    const entries = new Array<DirEntry>(names.length);
    let whole = true;
    for (let i = 0; i < names.length && whole; i += 1) {
      const kind = KINDS[kinds[i]];
      whole = kind !== undefined && typeof names[i] === 'string';
      if (whole) {
        entries[i] = { name: names[i], isFile: kind.isFile, isDirectory: kind.isDirectory, isSymlink: kind.isSymlink, size: sizes[i], mtime: mtimes[i] };
      }
    }
    if (whole) out.set(folder, entries);
  }
  return out;
}

/**
 * Starts a change journal of a folder and everything below it; with `list`,
 * it also hands over the tree's listings (the entries of folders named in
 * `unlisted`, and of hidden ones, are left out).
 */
export async function changeJournal(
  path: string,
  options: { list?: boolean; unlisted?: string[]; onChange?: () => void } = {},
): Promise<ChangeJournal> {
  // With `onChange`, the journal says once that something changed, and again only after a take.
  const { onChange } = options;
  const channel = onChange ? new Channel<unknown>(() => onChange()) : null;
  const journalOf = (id: number): ChangeJournal => ({
    take: () => invoke<JournalTake>('plugin:fs|watch', { take: id }),
    stop: () => {
      channel?.close();
      return invoke<void>('plugin:fs|unwatch', { id });
    },
    ...(channel && { tells: true }),
  });
  const told = channel ? { onChange: channel } : {};
  let started: { id: number; listings: unknown };
  try {
    if (!options.list) return journalOf(await invoke<number>('plugin:fs|watch', { path, journal: true, ...told }));
    started = await invoke<{ id: number; listings: unknown }>('plugin:fs|watch', {
      path,
      journal: true,
      list: true,
      unlisted: options.unlisted ?? [],
      ...told,
    });
  } catch (error) {
    channel?.close();
    throw error;
  }
  const journal = journalOf(started.id);
  const listings = journalListings(started.listings);
  if (listings) journal.listings = listings;
  return journal;
}
