// Reads and writes the student's settings in "settings.json" through the
// store add-on, laid over the defaults the native half reports. Every write
// in the app goes through writeSetting, so the file's content rules live here.
import { invoke, isDesktop } from '@/platform/shell/core';
import { load, type Store } from '@/platform/shell/store';
import { cleanSettingValue } from './clean';

export const SETTING_KEYS = [
  'vaultPath',
  'vaultInclude',
  'canvasBaseUrl',
  'quickModel',
  'deepModel',
  'floatingOrb',
  'pimLook',
  'pimAccent',
  'pimNotify',
  'pimQuietFrom',
  'pimQuietTo',
  'pimCitation',
  'pimHome',
  'pimNoNotch',
  'pimPeek',
  'pimSneak',
] as const;

export type SettingKey = (typeof SETTING_KEYS)[number];

/** Every field is a string, except that "vaultPath" has none without a home folder. */
export type Settings = { [K in SettingKey]: K extends 'vaultPath' ? string | null : string };

const SETTINGS_FILE = 'settings.json';

function guard(): void {
  if (!isDesktop()) throw new Error('Settings is only available in the Tessel desktop app');
}

export function isSettingKey(key: unknown): key is SettingKey {
  return typeof key === 'string' && (SETTING_KEYS as readonly string[]).includes(key);
}

export interface SettingsAccess {
  readSettingDefaults(): Promise<Settings>;
  readSettings(): Promise<Settings>;
  writeSetting(key: SettingKey | string, value?: unknown): Promise<void>;
}

/** Settings access with its own cached file handle and defaults; the page shares one. */
export function createSettingsAccess(): SettingsAccess {
  let storeHandle: Promise<Store> | null = null;
  let defaultsRecord: Promise<Settings> | null = null;

  function openStore(): Promise<Store> {
    if (!storeHandle) {
      const pending = load(SETTINGS_FILE, { autoSave: false });
      storeHandle = pending;
      pending.catch(() => {
        if (storeHandle === pending) storeHandle = null;
      });
    }
    return storeHandle;
  }

  /** The defaults record, asked of the native half once per page. */
  function readSettingDefaults(): Promise<Settings> {
    try {
      guard();
    } catch (error) {
      return Promise.reject(error);
    }
    if (!defaultsRecord) {
      const pending = invoke<Settings>('settings_defaults', {});
      defaultsRecord = pending;
      pending.catch(() => {
        if (defaultsRecord === pending) defaultsRecord = null;
      });
    }
    return defaultsRecord;
  }

  async function readSettings(): Promise<Settings> {
    guard();
    const [defaults, store] = await Promise.all([readSettingDefaults(), openStore()]);
    const stored = await Promise.all(SETTING_KEYS.map((key) => store.get<unknown>(key)));
    const result = {} as Record<SettingKey, string | null>;
    SETTING_KEYS.forEach((key, index) => {
      result[key] = cleanSettingValue(stored[index]) ?? defaults[key] ?? null;
    });
    return result as Settings;
  }

  /** Sets one key (or removes it, so the default applies, when the value cleans to nothing) and saves. */
  async function writeSetting(key: SettingKey | string, value?: unknown): Promise<void> {
    guard();
    if (!isSettingKey(key)) throw new Error(`Unknown setting ${String(key)}`);
    const store = await openStore();
    // One call for the change and its save: two writes issued together never
    // share a save, so a refusal undoes the refused write alone and each
    // writer hears the truth about its own value.
    await store.commit(key, cleanSettingValue(value));
  }

  return { readSettingDefaults, readSettings, writeSetting };
}

const page = createSettingsAccess();

/** The defaults record, asked of the native half once per page. */
export const readSettingDefaults = (): Promise<Settings> => page.readSettingDefaults();
export const readSettings = (): Promise<Settings> => page.readSettings();
/** Sets one key (or removes it, so the default applies, when the value cleans to nothing) and saves. */
export const writeSetting = (key: SettingKey | string, value?: unknown): Promise<void> => page.writeSetting(key, value);

/** How the on/off settings read. */
export function isOn(value: unknown): boolean {
  return value === 'on';
}
