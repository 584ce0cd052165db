// The incognito default: "tessel-incognito-default" holds "on" when every run
// should start in incognito. The component the shell mounts once turns
// incognito on at its first mount in the page when it does.
import { useEffect } from 'react';
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';
import { setIncognito, incognitoStore } from '@/domain/notes/memory/store';
import { storeText, storedText, withRoom } from '@/platform/shell/keep';

export const INCOGNITO_DEFAULT_KEY = 'tessel-incognito-default';
const changes = whileWatched(createChanges(), () => onStorageKey(INCOGNITO_DEFAULT_KEY, () => bump(changes)));

export function readIncognitoDefault(): boolean {
  return storedText(INCOGNITO_DEFAULT_KEY) === 'on';
}

/**
 * Stores the default once the disk has room for it; false when it was not
 * stored, and then the default is as it was. Either way the switch shows
 * what the next start will read.
 */
export async function keepIncognitoDefault(on: boolean): Promise<boolean> {
  const kept = await withRoom(INCOGNITO_DEFAULT_KEY.length + 2, () => storeText(INCOGNITO_DEFAULT_KEY, on ? 'on' : null));
  bump(changes);
  return kept;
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
