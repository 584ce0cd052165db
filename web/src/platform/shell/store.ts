// The key-value store add-on: one flat JSON object per file in the app-data
// folder, saved explicitly (automatic saving is off) and atomically.
import { invoke } from './core';

export interface Store {
  readonly path: string;
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  has(key: string): Promise<boolean>;
  keys(): Promise<string[]>;
  save(): Promise<void>;
  /**
   * Sets the key (or removes it when the value is undefined) and saves, in
   * one call. A refused save undoes this change alone: other changes that
   * wait for their own save stay for it.
   */
  commit(key: string, value: unknown): Promise<void>;
  /** Reads the file again, dropping what was set and not saved. */
  reload(): Promise<void>;
}

/** Opens (loading once per run) the store file with this name, e.g. "settings.json". */
export async function load(path: string, _options: { autoSave: false } = { autoSave: false }): Promise<Store> {
  await invoke('plugin:store|load', { path });
  return {
    path,
    get: async <T>(key: string) => {
      const [value, exists] = await invoke<[unknown, boolean]>('plugin:store|get', { path, key });
      return exists ? (value as T) : undefined;
    },
    set: (key, value) => invoke<void>('plugin:store|set', { path, key, value }),
    delete: (key) => invoke<boolean>('plugin:store|delete', { path, key }),
    has: (key) => invoke<boolean>('plugin:store|has', { path, key }),
    keys: () => invoke<string[]>('plugin:store|keys', { path }),
    save: () => invoke<void>('plugin:store|save', { path }),
    commit: async (key, value) => {
      if (value === undefined) await invoke<boolean>('plugin:store|delete', { path, key, save: true });
      else await invoke<void>('plugin:store|set', { path, key, value, save: true });
    },
    reload: () => invoke<void>('plugin:store|reload', { path }),
  };
}
