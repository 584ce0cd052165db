// A notes environment over an in-memory folder, for tests.
import type { NotesEnv } from './env';
import { MemoryFiles } from './memoryFiles';
import { resetIndexCache } from './vaultIndex';
import { setNotesEnv } from './env';

export const ROOT = '/home/s/Documents/Tessel';

export interface TestEnv extends NotesEnv {
  files: MemoryFiles;
  settings: Record<string, unknown>;
  time: number;
  desktop: boolean;
}

export function installTestEnv(): TestEnv {
  const files = new MemoryFiles();
  files.dir(ROOT);
  const env: TestEnv = {
    files,
    settings: {},
    // 2025-03-04 09:05 in the university's zone (UTC+11 then).
    time: Date.UTC(2025, 2, 3, 22, 5, 0),
    desktop: true,
    isDesktop: () => env.desktop,
    storedSetting: async (key) => env.settings[key],
    settingDefaults: async () => ({ vaultPath: ROOT }),
    documentDir: async () => '/home/s/Documents',
    pickFolder: async () => null,
    storeSetting: async (key, value) => {
      env.settings[key] = value;
    },
    now: () => env.time,
  };
  resetIndexCache();
  setNotesEnv(env);
  return env;
}
