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
}

/** Starts a change journal of a folder and everything below it. */
export async function changeJournal(path: string): Promise<ChangeJournal> {
  const id = await invoke<number>('plugin:fs|watch', { path, journal: true });
  return {
    take: () => invoke<JournalTake>('plugin:fs|watch', { take: id }),
    stop: () => invoke<void>('plugin:fs|unwatch', { id }),
  };
}
