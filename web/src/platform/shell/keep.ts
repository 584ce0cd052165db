// Saves to local storage that are only reported done once they will last.
// The web view takes a write it cannot put on disk (a full disk) in memory,
// says nothing, and loses it at the next start. So in the desktop app the
// native half first confirms room on the disk for the value; without that
// confirmation the caller writes nothing and tells the student.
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
