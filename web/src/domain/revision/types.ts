// The records of revision: study sets, legacy cards and review schedules.

export interface Card {
  front: string;
  back: string;
}

export interface Question {
  prompt: string;
  answer: string;
}

export interface StudySet {
  /** Notes-folder-relative path, or null for a draft not filed yet. */
  path: string | null;
  unit: string | null;
  title: string;
  summary: string;
  cards: Card[];
  questions: Question[];
  ai: boolean;
  /** Local date "YYYY-MM-DD", or "". */
  created: string;
  sources: string[];
  /**
   * Parts of the file the reader does not understand (text outside any known
   * section, items without a head or body). A save keeps them as written.
   */
  unread?: string[];
  /** The file's text the set was read from: saving it is refused if the file has changed since. */
  text?: string;
}

export interface Schedule {
  due: string;
  interval: number;
  ease: number;
  reps: number;
  lapses: number;
  lastGrade?: number;
}

export type SessionKind = 'lecture' | 'tutorial';

export interface LegacyCard {
  /** "{path}#{n}" */
  id: string;
  unit: string;
  week: number;
  kind: SessionKind;
  path: string;
  front: string;
  back: string;
  schedule: Schedule;
  inline: boolean;
}
