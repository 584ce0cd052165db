// Session paths: "{UNIT}/{Lectures|Tutorials}/{week folder}/{file}.md", the
// week read from the folder's name the way Canvas module names are read.
import { weekOfName } from '@/domain/canvas/materials';
import type { SessionKind } from './types';

export const SESSION_FILES = ['notes', 'clean', 'summary', 'practice', 'transcript', 'questions', 'attempt', 'solution', 'review', 'cards'] as const;
export type SessionFile = (typeof SESSION_FILES)[number] | 'other';

export interface SessionPath {
  unit: string;
  kind: SessionKind;
  week: number;
  file: SessionFile;
}

export function sessionPath(path: string): SessionPath | null {
  const parts = path.replace(/^\/+/, '').split('/');
  if (parts.length !== 4) return null;
  const [unit, folder, weekFolder, name] = parts;
  if (!unit || !/^(lectures|tutorials)$/i.test(folder) || !/\.md$/i.test(name)) return null;
  const week = weekOfName(weekFolder);
  if (week === null) return null;
  const stem = name.slice(0, -3).toLowerCase();
  const file = (SESSION_FILES as readonly string[]).includes(stem) ? (stem as SessionFile) : 'other';
  return { unit: unit.toUpperCase(), kind: /^tutorials$/i.test(folder) ? 'tutorial' : 'lecture', week, file };
}
