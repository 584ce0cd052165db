// What the notes layer needs from its surroundings: file access, the shell
// test, the two settings it reads, the Documents folder, the folder picker and
// a clock. The shell's versions are the default; tests and benchmarks swap in
// their own.
import { invoke, isDesktop } from '@/platform/shell/core';
import { openFolder } from '@/platform/shell/dialog';
import { documentDir } from '@/platform/shell/path';
import { load } from '@/platform/shell/store';
import { shellFiles, type NoteFiles } from './files';

export interface NotesEnv {
  files: NoteFiles;
  isDesktop(): boolean;
  /** The raw value stored under a key of "settings.json" (undefined when none). */
  storedSetting(key: 'vaultPath' | 'vaultInclude'): Promise<unknown>;
  /** The settings record of defaults (the command "settings_defaults"). */
  settingDefaults(): Promise<Record<string, unknown>>;
  documentDir(): Promise<string>;
  pickFolder(options: { title: string; defaultPath?: string }): Promise<string | null>;
  /** Stores a value in "settings.json" and saves the file. */
  storeSetting(key: 'vaultPath', value: string): Promise<void>;
  now(): number;
}

const SETTINGS_FILE = 'settings.json';

export const shellEnv: NotesEnv = {
  files: shellFiles,
  isDesktop,
  storedSetting: async (key) => (await load(SETTINGS_FILE, { autoSave: false })).get<unknown>(key),
  settingDefaults: () => invoke<Record<string, unknown>>('settings_defaults', {}),
  documentDir,
  pickFolder: ({ title, defaultPath }) => openFolder({ title, recursive: true, defaultPath }),
  storeSetting: async (key, value) => {
    const store = await load(SETTINGS_FILE, { autoSave: false });
    await store.commit(key, value);
  },
  now: () => Date.now(),
};

let current: NotesEnv = shellEnv;

export function notesEnv(): NotesEnv {
  return current;
}

/** Replaces the surroundings (null restores the shell's). */
export function setNotesEnv(env: NotesEnv | null): void {
  current = env ?? shellEnv;
}
