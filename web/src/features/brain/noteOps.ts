// Creating and renaming a note from the browser. Both keep to the root's own
// folder and never write over another note.
import { NO_NOTES_FOLDER, NotesError, join, markStale, notePath, NOTE_ENDINGS, notesEnv, notesFolder, writeNote } from '@/domain/notes';
import { fileNameOf, folderOf, retitle } from './noteRules';

export const NAME_TAKEN = 'A note with that name is already in this folder.';

async function root(): Promise<string> {
  const found = await notesFolder();
  if (!found) throw new NotesError(NO_NOTES_FOLDER);
  return found;
}

/** A new note at the root of the notes folder; its name has been checked. */
export async function createNote(name: string): Promise<string> {
  const base = await root();
  const target = notePath(base, `${name}.md`, NOTE_ENDINGS);
  if (await notesEnv().files.exists(target.full)) throw new NotesError(NAME_TAKEN);
  return (await writeNote(target.rel, `# ${name}\n\n`)).path;
}

export interface Renamed {
  path: string;
  /** False when the title inside the note was to change but could not be written. */
  titleKept: boolean;
}

async function sameNameListed(full: string): Promise<boolean> {
  const at = full.lastIndexOf('/');
  const entries = await notesEnv().files.readDir(full.slice(0, at) || '/');
  const name = full.slice(at + 1);
  return entries.some((e) => e.name === name);
}

/** Moves a note to a new name in its folder; a title inside it that read as the old name follows. */
export async function renameNote(path: string, name: string): Promise<Renamed | null> {
  const base = await root();
  const from = notePath(base, path, NOTE_ENDINGS);
  const to = notePath(base, `${folderOf(from.rel)}${name}.md`, NOTE_ENDINGS);
  if (to.rel === from.rel) return null;
  const { files } = notesEnv();
  if (to.rel.toLowerCase() !== from.rel.toLowerCase()) {
    if (await files.exists(to.full)) throw new NotesError(NAME_TAKEN);
  } else if (await sameNameListed(to.full)) {
    // A change of letter case alone names the same file on a case-insensitive
    // disk; on a case-sensitive one another note may hold that exact name, and
    // moving onto it would replace it.
    throw new NotesError(NAME_TAKEN);
  }
  const text = await files.readText(from.full);
  const next = retitle(text, fileNameOf(from.rel), name);
  await files.rename(from.full, join(base, to.rel));
  markStale();
  if (next === null) return { path: to.rel, titleKept: true };
  try {
    await files.writeText(to.full, next);
    markStale();
    return { path: to.rel, titleKept: true };
  } catch {
    return { path: to.rel, titleKept: false };
  }
}
