// The notes folder as the workspace reads it: search, and the summary of the
// folder, each answering plainly outside the desktop app.
import { isDesktop } from '@/platform/shell/core';
import { search, type NoteHit } from './search';
import { summary, type NotesSummary } from './vaultIndex';
export { onNotesCounted } from './vaultIndex';

export type NotesFolderSummary = NotesSummary;
export type { NoteHit };

/** Searches the notes folder. */
export async function notesSearch(query: string, limit = 25): Promise<NoteHit[]> {
  if (!isDesktop()) throw new Error('Your notes are only available in the Tessel desktop app');
  return search(query, limit);
}

/** The notes folder summary; null when no notes folder can be read. */
export async function notesFolderSummary(): Promise<NotesFolderSummary | null> {
  if (!isDesktop()) return null;
  return summary();
}
