// Noting a line from the persona: a quick note under the filing context's
// unit, written to the notes folder when there is one.
import { NOT_WRITTEN as NOTE_NOT_WRITTEN, newNoteId, quickNotes, splitTyped, type QuickNotesStore } from '@/domain/sessions/quickNotes';
import type { SaidLine } from '@/domain/companion/bridge';
import { NOT_SAVED } from '@/platform/shell/keep';

export const LINE_NOT_WRITTEN = 'That line was kept here but not written to your notes folder';
export const LINE_NOT_FILED = 'That line could not be filed';

export async function noteLine(typed: string, unit: string | null, store: QuickNotesStore = quickNotes, now: number = Date.now()): Promise<SaidLine | null> {
  const { title, text } = splitTyped(typed);
  if (!title) return null;
  try {
    const { note, error, kept } = await store.save({ id: newNoteId(now), unit, title, text, createdAt: now, updatedAt: now, path: null });
    if (!kept) return { text: NOT_SAVED, bad: true };
    if (error) return { text: error === NOTE_NOT_WRITTEN ? LINE_NOT_WRITTEN : error, bad: true };
    return { text: note.path ? `Noted in ${note.path}` : `Noted: ${title}` };
  } catch {
    return { text: LINE_NOT_FILED, bad: true };
  }
}
