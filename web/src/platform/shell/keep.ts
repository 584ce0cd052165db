// Saves to local storage that are only reported done once they will last.
// The web view takes a write it cannot put on disk (a full disk) in memory,
// says nothing, and loses it at the next start. So in the desktop app the
// native half first confirms room on the disk for the value; without that
// confirmation the caller writes nothing and tells the student. A write past
// the page's own local-storage limit is refused by the engine: that, too,
// counts as not saved, and the stored value stays the one before.
import { invoke, isDesktop } from './core';

/** The sentence for a change that was not kept. */
export const NOT_SAVED = "Tessel couldn't save that.";

/** Whether the disk has room for a value of this many characters (always, outside the desktop app). */
export async function roomFor(chars: number): Promise<boolean> {
  if (!isDesktop()) return true;
  try {
    // Local storage keeps text as UTF-16: two bytes a character.
    return (await invoke<boolean>('storage_room', { bytes: Math.max(0, Math.ceil(chars)) * 2 })) === true;
  } catch {
    return false;
  }
}

export type TextStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function pageStorage(): TextStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The text under a key; null when there is none or the storage cannot be read. */
export function storedText(key: string, storage: TextStorage | null = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/**
 * Puts the text under a key (null removes the key). False when it did not
 * land: no storage, the engine refused it (the page's limit), or the key
 * reads back as something else.
 */
export function storeText(key: string, text: string | null, storage: TextStorage | null = pageStorage()): boolean {
  if (!storage) return false;
  try {
    if (text === null) storage.removeItem(key);
    else storage.setItem(key, text);
    return storage.getItem(key) === text;
  } catch {
    // Past the limit, or unavailable: the stored text is still the one before.
    return false;
  }
}

/**
 * Runs a local-storage write once the disk has room for a value of `chars`
 * characters; `write` says whether it landed. False without room, and then
 * nothing was written.
 */
export async function withRoom(chars: number, write: () => boolean): Promise<boolean> {
  if (!(await roomFor(chars))) return false;
  return write();
}
