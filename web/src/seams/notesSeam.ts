// Seam: the notes folder services the shell reads (revision lives in @/revise).
import { isDesktop } from '@/shell/core';
import { search, summary, type NoteHit, type NotesSummary } from '@/notes';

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
