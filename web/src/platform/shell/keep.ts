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

// ---------------------------------------------------------------- values that could not be read

/** The window event that says a stored value was set aside; its detail is the sentence. */
export const SET_ASIDE = 'tessel:set-aside';

/** The keys an unreadable value under `key` may be kept under, the first one first. */
export function asideKeys(key: string): string[] {
  return Array.from({ length: 9 }, (_, n) => (n === 0 ? `${key}.unread` : `${key}.unread.${n + 1}`));
}

/**
 * Keeps a stored text that could not be read whole, as it is, under a key
 * of its own that no later change writes: the first free one, or the one
 * that holds it already. "kept" when it was put there now, "already" when it
 * was there, "refused" when it could not be kept.
 */
export function keepAside(key: string, text: string, storage: TextStorage | null = pageStorage()): 'kept' | 'already' | 'refused' {
  for (const side of asideKeys(key)) {
    const there = storedText(side, storage);
    if (there === text) return 'already';
    if (there === null) return storeText(side, text, storage) ? 'kept' : 'refused';
  }
  return 'refused';
}

/** How a store tells what it can read whole, and what it says when it sets a stored text aside. */
export interface ReadWhole {
  key: string;
  /** Whether a stored text reads whole, so that writing over it loses nothing. */
  whole(stored: string): boolean;
  /** Said once, when a stored text that did not read whole is set aside. */
  setAside: string;
}

// The text last found whole, or written, under each key: whether a text
// reads whole depends on the text alone, so a change that finds the last
// write still there need not read it again.
const knownWhole = new Map<string, string>();

/** The stored text under the key when it does not read whole (and must be set aside before a write); else null. */
export function unreadStored(store: ReadWhole, storage: TextStorage | null = pageStorage()): string | null {
  const stored = storedText(store.key, storage);
  if (stored === null || stored === knownWhole.get(store.key)) return null;
  if (!store.whole(stored)) return stored;
  knownWhole.set(store.key, stored);
  return null;
}

/** The characters a write asks room for beyond its own text: the stored text it must set aside first. */
export function asideChars(store: ReadWhole, storage: TextStorage | null = pageStorage()): number {
  const unread = unreadStored(store, storage);
  return unread === null ? 0 : store.key.length + 16 + unread.length;
}

/**
 * Writes the text in place of what is stored. A stored text that did not
 * read whole is first kept aside as it is (and the window told so once), so
 * no change replaces what was never read; when it cannot be kept, nothing is
 * written. False when the text did not land.
 */
export function storeOver(store: ReadWhole, text: string, storage: TextStorage | null = pageStorage()): boolean {
  const unread = unreadStored(store, storage);
  if (unread !== null) {
    const aside = keepAside(store.key, unread, storage);
    if (aside === 'refused') return false;
    if (aside === 'kept' && typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(SET_ASIDE, { detail: store.setAside }));
  }
  if (!storeText(store.key, text, storage)) return false;
  // What a store writes reads whole by its making.
  knownWhole.set(store.key, text);
  return true;
}
