// The incognito default: "tessel-incognito-default" holds "on" when every run
// should start in incognito. The component the shell mounts once turns
// incognito on at its first mount in the page when it does.
import { useEffect } from 'react';
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';
import { setIncognito, incognitoStore } from '@/domain/notes/memory/store';

export const INCOGNITO_DEFAULT_KEY = 'tessel-incognito-default';
const changes = whileWatched(createChanges(), () => onStorageKey(INCOGNITO_DEFAULT_KEY, () => bump(changes)));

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
  bump(changes);
}

export function subscribeIncognitoDefault(fn: () => void): () => void {
  return changes.subscribe(() => fn());
}

export function useIncognitoDefault(): boolean {
  return useStore(changes, readIncognitoDefault);
}

/** The process-wide incognito switch as a live value. */
export function useIncognito(): [boolean, (on: boolean) => void] {
  const on = useStore(incognitoStore);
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
