// The incognito default: "tessel-incognito-default" holds "on" when every run
// should start in incognito. The component the shell mounts once turns
// incognito on at its first mount in the page when it does.
import { useEffect, useSyncExternalStore } from 'react';
import { setIncognito, isIncognito, subscribeIncognito } from '@/notes/memory/store';

export const INCOGNITO_DEFAULT_KEY = 'tessel-incognito-default';
const watchers = new Set<() => void>();

export function readIncognitoDefault(): boolean {
  try {
    return window.localStorage.getItem(INCOGNITO_DEFAULT_KEY) === 'on';
  } catch {
    return false;
  }
}

export function writeIncognitoDefault(on: boolean): void {
  try {
    if (on) window.localStorage.setItem(INCOGNITO_DEFAULT_KEY, 'on');
    else window.localStorage.removeItem(INCOGNITO_DEFAULT_KEY);
  } catch {
    // a failed write is ignored, as for every local setting
  }
  for (const fn of [...watchers]) fn();
}

export function subscribeIncognitoDefault(fn: () => void): () => void {
  watchers.add(fn);
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === INCOGNITO_DEFAULT_KEY) fn();
  };
  window.addEventListener('storage', onStorage);
  return () => {
    watchers.delete(fn);
    window.removeEventListener('storage', onStorage);
  };
}

export function useIncognitoDefault(): boolean {
  return useSyncExternalStore(subscribeIncognitoDefault, readIncognitoDefault, () => false);
}

/** The process-wide incognito switch as a live value. */
export function useIncognito(): [boolean, (on: boolean) => void] {
  const on = useSyncExternalStore(subscribeIncognito, isIncognito, () => false);
  return [on, setIncognito];
}

let applied = false;

export function IncognitoDefault() {
  useEffect(() => {
    if (applied) return;
    applied = true;
    if (readIncognitoDefault()) setIncognito(true);
  }, []);
  return null;
}
