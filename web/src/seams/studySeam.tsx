// Seam: the study data store (course, calendar and deadline data). Until the
// Canvas and calendar features arrive it holds no units and reads "empty".
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { isDesktop } from '@/shell/core';
import { unitTones, type Tone } from '@/ui/tones';

export type LiveState = 'syncing' | 'live' | 'error' | 'empty';

export interface Unit {
  code: string;
  name: string;
  score?: number | null;
}

export type AssessmentStatus = 'todo' | 'doing' | 'submitted' | 'marked';

export interface Assessment {
  id: string;
  unit: string;
  name: string;
  due: string | null;
  status: AssessmentStatus;
  weight: number | null;
  manual?: boolean;
}

export interface TimetableEvent {
  uid: string;
  title: string;
  unit: string;
  where: string;
  start: string;
  end: string;
  allDay: boolean;
}

export interface Timetable {
  events: TimetableEvent[];
  source: unknown;
}

export interface PastResult {
  code: string;
  mark: number;
  credit: number;
}

export interface Live {
  state: LiveState;
  desktop: boolean;
  canvasConfigured: boolean;
  ai: boolean;
  models: { quick: string; deep: string } | null;
  vault: { name: string; notes: number } | null;
  me: { name: string } | null;
  syncedAt: string | null;
  error: string | null;
  timetableError: string | null;
}

export interface StudyData {
  today: Date;
  live: Live;
  units: Unit[];
  assessments: Assessment[];
  timetable: Timetable | null;
  past: PastResult[];
  unitTone: (code: string) => Tone | undefined;
  toastMessage: string | null;
  toast: (text: string) => void;
  refresh: () => Promise<void>;
}

const StudyContext = createContext<StudyData | null>(null);

export function StudyDataProvider({ children, initial }: { children: ReactNode; initial?: Partial<StudyData> }) {
  const [today] = useState(() => new Date());
  const [toastMessage, setToastMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const toast = useCallback((text: string) => {
    setToastMessage(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setToastMessage(null), 2600);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  const value = useMemo<StudyData>(() => {
    const units = initial?.units ?? [];
    const past = initial?.past ?? [];
    const tones = unitTones(units.map((u) => u.code), past.map((p) => p.code));
    return {
      today,
      live: {
        state: 'empty',
        desktop: isDesktop(),
        canvasConfigured: false,
        ai: false,
        models: null,
        vault: null,
        me: null,
        syncedAt: null,
        error: null,
        timetableError: null,
        ...initial?.live,
      },
      units,
      assessments: initial?.assessments ?? [],
      timetable: initial?.timetable ?? null,
      past,
      unitTone: (code: string) => tones.get(code.toUpperCase()),
      toastMessage,
      toast,
      refresh: async () => {},
    };
  }, [today, toastMessage, toast, initial]);
  return <StudyContext.Provider value={value}>{children}</StudyContext.Provider>;
}

export function useStudyData(): StudyData {
  const value = useContext(StudyContext);
  if (!value) throw new Error('useStudyData must be used inside the study data store');
  return value;
}

/** The open deadlines due from today up to seven calendar days ahead. */
export function useDueThisWeek(): Assessment[] {
  return [];
}

export interface SemesterPhase {
  phase: string;
  label: string;
  detail: string;
}

/** The teaching week or semester phase; no semester table is known yet. */
export function semesterPhase(date: Date): SemesterPhase | null {
  void date;
  return null;
}

/** The teaching week number of a date (break: the week before); none without a semester table. */
export function teachingWeekOf(date: Date): number | null {
  void date;
  return null;
}

/** The Canvas calendar feed's error (a fix title), or none while no feed is connected. */
export function useCanvasFeedError(): string | null {
  return null;
}

/** The status line of an assessment, shown in the Find palette. */
export function assessmentStatusLabel(status: AssessmentStatus): string {
  return { todo: 'Not started', doing: 'In progress', submitted: 'Submitted', marked: 'Marked' }[status];
}

/** The class auto-start redirect; no timetable yet, so it never redirects. */
export function ClassAutoStartRedirect() {
  return null;
}

/** The digest refresher: draws nothing; no Canvas sync happens yet. */
export function DigestRefresher() {
  return null;
}

/** The grade band of an average mark. */
export function gradeBand(average: number): string {
  if (average >= 85) return 'High Distinction';
  if (average >= 75) return 'Distinction';
  if (average >= 65) return 'Credit';
  if (average >= 50) return 'Pass';
  return 'Fail';
}
