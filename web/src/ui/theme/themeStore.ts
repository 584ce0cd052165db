// The theme and atmosphere choices: "theme.json" through the store add-on,
// with local-storage mirrors so the first frame (painted by theme-init.js
// before any module loads) is already right. The mirror is written first.
import { emit, isDesktop, listen } from '@/platform/shell/core';
import { load, type Store } from '@/platform/shell/store';
import { reportError, reportTo } from '@/platform/shell/report';

export type Theme = 'light' | 'dark' | 'system';
export type Atmosphere = 'crimson' | 'navy' | 'forest' | 'dusk' | 'off';

export const THEMES: ReadonlyArray<{ value: Theme; label: string }> = [
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'system', label: 'System' },
];
export const ATMOSPHERES: ReadonlyArray<{ value: Atmosphere; label: string }> = [
  { value: 'crimson', label: 'Crimson' },
  { value: 'navy', label: 'Navy' },
  { value: 'forest', label: 'Forest' },
  { value: 'dusk', label: 'Dusk' },
  { value: 'off', label: 'Off' },
];

/** Must equal the key theme-init.js reads. */
export const THEME_LS_KEY = 'tessel-theme';
export const ATMOSPHERE_LS_KEY = 'tessel-atmosphere';
const FILE = 'theme.json';

export const isTheme = (v: unknown): v is Theme => THEMES.some((t) => t.value === v);
export const isAtmosphere = (v: unknown): v is Atmosphere => ATMOSPHERES.some((a) => a.value === v);

let handle: Promise<Store> | null = null;
function themeFile(): Promise<Store> {
  if (!handle) {
    const pending = load(FILE, { autoSave: false });
    handle = pending;
    pending.catch(() => {
      if (handle === pending) handle = null;
    });
  }
  return handle;
}

/** Opens the theme file ahead of the first read, so its answer is on the way while the page loads. */
export function prefetchThemeChoices(): void {
  if (isDesktop()) themeFile().catch(reportTo('opening the theme file'));
}

function mirrorRead<T>(key: string, valid: (v: unknown) => v is T): T | undefined {
  try {
    const value = window.localStorage.getItem(key);
    return valid(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function mirrorWrite(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a mirror is a convenience
  }
}

async function fileRead<T>(key: string, valid: (v: unknown) => v is T, mirror: () => T | undefined): Promise<T | undefined> {
  if (!isDesktop()) return mirror();
  try {
    const store = await themeFile();
    const value = await store.get<unknown>(key);
    return valid(value) ? value : mirror();
  } catch {
    return mirror();
  }
}

async function fileWrite(key: string, value: string): Promise<void> {
  if (!isDesktop()) return;
  try {
    const store = await themeFile();
    await store.set(key, value);
    await store.save();
  } catch (error) {
    // best effort: the mirror already holds the choice
    reportError('saving the theme', error);
  }
}

export const readThemeMirror = () => mirrorRead(THEME_LS_KEY, isTheme);
export const readAtmosphereMirror = () => mirrorRead(ATMOSPHERE_LS_KEY, isAtmosphere);
export const readTheme = () => fileRead('theme', isTheme, readThemeMirror);
export const readAtmosphere = () => fileRead('atmosphere', isAtmosphere, readAtmosphereMirror);

/** Tells the other windows of the app that the theme changed. */
export const THEME_EVENT = 'tessel://theme';

export async function saveTheme(value: Theme): Promise<void> {
  mirrorWrite(THEME_LS_KEY, value);
  if (isDesktop()) void emit(THEME_EVENT, value).catch(reportTo('telling the other windows about the theme'));
  await fileWrite('theme', value);
}

/**
 * Calls back with each theme chosen in another window: the app's event, and
 * the mirror's storage event for windows that share its local storage.
 * Resolves to the function that stops listening.
 */
export async function onThemeChosen(fn: (value: Theme) => void): Promise<() => void> {
  const onStorage = (e: StorageEvent) => {
    if (e.key === THEME_LS_KEY && isTheme(e.newValue)) fn(e.newValue);
  };
  window.addEventListener('storage', onStorage);
  let stopEvent: () => void = () => {};
  if (isDesktop()) {
    try {
      stopEvent = await listen<unknown>(THEME_EVENT, (e) => {
        if (isTheme(e.payload)) fn(e.payload);
      });
    } catch (error) {
      reportError('listening for theme changes', error);
    }
  }
  return () => {
    window.removeEventListener('storage', onStorage);
    stopEvent();
  };
}

export async function saveAtmosphere(value: Atmosphere): Promise<void> {
  mirrorWrite(ATMOSPHERE_LS_KEY, value);
  await fileWrite('atmosphere', value);
}

/** "system" removes the attribute so the style sheet follows the system. */
export function applyTheme(value: Theme, root: HTMLElement = document.documentElement): void {
  if (value === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', value);
}

export function resetThemeStoreForTests(): void {
  handle = null;
}
