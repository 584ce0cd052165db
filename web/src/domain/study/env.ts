// What the study data store needs from its surroundings: the shell test, the
// connection status, the Canvas snapshot and where the timetable is kept.
// Tests put stand-ins behind them; the Canvas client loads only when a
// snapshot is first asked for.
import { isDesktop } from '@/platform/shell/core';
import { readStatus, type StatusRecord } from '@/domain/study/status';
import type { CanvasSnapshot } from '@/domain/canvas';
import { fileTimetable, localTimetable, type TimetableKeeper } from './timetableStore';

export interface StudyEnv {
  isDesktop(): boolean;
  readStatus(): Promise<StatusRecord>;
  snapshot(options: { force: boolean }): Promise<CanvasSnapshot>;
  now(): number;
  /** Where the timetable is kept; local storage when not given. */
  readonly timetable?: TimetableKeeper;
}

const timetableFile = fileTimetable();

export const shellStudyEnv: StudyEnv = {
  isDesktop,
  readStatus,
  snapshot: async (options) => (await import('@/domain/canvas/client')).snapshot(options),
  now: () => Date.now(),
  get timetable() {
    return isDesktop() ? timetableFile : localTimetable;
  },
};

let current: StudyEnv = shellStudyEnv;

export function studyEnv(): StudyEnv {
  return current;
}

export function setStudyEnv(env: StudyEnv | null): void {
  current = env ?? shellStudyEnv;
}
