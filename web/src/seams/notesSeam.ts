// Seam: the notes folder and revision services.
import { isDesktop } from '@/shell/core';

export interface NotesFolderSummary {
  name: string;
  notes: number;
  warning?: string;
}

export interface NoteHit {
  path: string;
  title: string;
  snippet: string;
  score: number;
  mtime: number;
}

/** Searches the notes; no index exists yet, so nothing matches. */
export async function notesSearch(query: string, limit = 25): Promise<NoteHit[]> {
  if (!isDesktop()) throw new Error('Your notes are only available in the Tessel desktop app');
  if (query.trim().toLowerCase().length < 2) return [];
  void limit;
  return [];
}

/** The notes folder summary; null until a notes folder is indexed. */
export async function notesFolderSummary(): Promise<NotesFolderSummary | null> {
  return null;
}

export interface ReviseDue {
  due: number;
  minutes: number;
  sets: number;
  loading: boolean;
}

/** Cards due on a day; no study sets exist yet. */
export function useReviseDueCount(day: Date): ReviseDue {
  void day;
  return { due: 0, minutes: 0, sets: 0, loading: false };
}
