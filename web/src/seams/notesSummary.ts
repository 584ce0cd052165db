// Seam: the notes folder summary as a live value for pages.
import { useEffect, useState } from 'react';
import { notesFolderSummary, type NotesFolderSummary } from './notesSeam';

export function useNotesSummary(): NotesFolderSummary | null {
  const [summary, setSummary] = useState<NotesFolderSummary | null>(null);
  useEffect(() => {
    let live = true;
    notesFolderSummary().then(
      (s) => live && setSummary(s),
      () => live && setSummary(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return summary;
}
