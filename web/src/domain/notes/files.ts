// The notes layer's file access: a small interface over the shell's scoped
// file access, so the index and writers run the same on the real disk (inside
// the desktop shell), on an in-memory folder (tests) and on Node (benchmarks).
import * as fs from '@/platform/shell/fs';

export interface NoteStat {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  /** Milliseconds since the epoch, or null when the file system gives none. */
  mtime: number | null;
}

export interface NoteDirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  /** Of the entry itself, when the listing gives it: a file's size and time need no look-up of their own. */
  size?: number;
  mtime?: number | null;
}

/** Changes below a folder, relative to it, since the last take (see the shell's change journal). */
export interface ChangeFeed {
  take(): Promise<{ complete: boolean; ended: boolean; paths: string[] }>;
  stop(): Promise<void>;
  /**
   * The folder's tree as listed when the feed started (relative folder, ""
   * for the folder itself -> its entries as readDir gives them); whatever
   * changed after a folder was listed is named at the first take. Absent
   * when the file access does not list; a folder missing from it is read
   * with readDir. Whoever takes it may drop it from the feed.
   */
  listings?: Map<string, NoteDirEntry[]>;
  /** True when the feed calls the watcher's `onChange` as changes come, so nobody needs to ask on a timer. */
  tells?: boolean;
}

export interface WatchOptions {
  /** Folder names whose entries the caller never looks at: they need no listing. */
  unlisted?: string[];
  /**
   * Called once when something changed since the last take (or the feed lost
   * track or ended), then not again until the next take.
   */
  onChange?: () => void;
}

export interface WriteOptions {
  /** Fail when anything is already at the path (exclusive creation). */
  createNew?: boolean;
  append?: boolean;
}

export interface NoteFiles {
  exists(path: string): Promise<boolean>;
  /** Follows symbolic links. */
  stat(path: string): Promise<NoteStat>;
  readDir(path: string): Promise<NoteDirEntry[]>;
  readText(path: string): Promise<string>;
  /** The file's raw bytes. */
  readBytes(path: string): Promise<Uint8Array>;
  writeText(path: string, text: string, options?: WriteOptions): Promise<void>;
  writeBytes(path: string, data: Uint8Array, options?: { createNew?: boolean }): Promise<void>;
  mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
  remove(path: string): Promise<void>;
  /** Starts following the changes below a folder, where the file access can. */
  watchChanges?(folder: string, options?: WatchOptions): Promise<ChangeFeed>;
  /** Moves a file, replacing what is at the destination. */
  rename(from: string, to: string): Promise<void>;
}

/** The shell's file access (absolute paths, checked against the scope by the native half). */
export const shellFiles: NoteFiles = {
  exists: (path) => fs.exists(path),
  stat: async (path) => {
    const info = await fs.stat(path);
    return { isFile: info.isFile, isDirectory: info.isDirectory, size: info.size, mtime: info.mtime };
  },
  readDir: (path) => fs.readDir(path),
  readText: (path) => fs.readTextFile(path),
  readBytes: (path) => fs.readFile(path),
  writeText: (path, text, options = {}) => fs.writeTextFile(path, text, options),
  writeBytes: (path, data, options = {}) => fs.writeFile(path, data, options),
  mkdir: (path, options = {}) => fs.mkdir(path, options),
  remove: (path) => fs.remove(path),
  watchChanges: (folder, options = {}) => fs.changeJournal(folder, { list: true, unlisted: options.unlisted, onChange: options.onChange }),
  rename: (from, to) => fs.rename(from, to),
};
