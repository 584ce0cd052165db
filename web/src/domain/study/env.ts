// What the study data store needs from its surroundings: the shell test, the
// connection status and the Canvas snapshot. Tests put stand-ins behind them;
// the Canvas client loads only when a snapshot is first asked for.
import { isDesktop } from '@/platform/shell/core';
import { readStatus, type StatusRecord } from '@/domain/study/status';
import type { CanvasSnapshot } from '@/domain/canvas';

export interface StudyEnv {
  isDesktop(): boolean;
  readStatus(): Promise<StatusRecord>;
  snapshot(options: { force: boolean }): Promise<CanvasSnapshot>;
  now(): number;
}

export const shellStudyEnv: StudyEnv = {
  isDesktop,
  readStatus,
  snapshot: async (options) => (await import('@/domain/canvas/client')).snapshot(options),
  now: () => Date.now(),
};

let current: StudyEnv = shellStudyEnv;

export function studyEnv(): StudyEnv {
  return current;
}

export function setStudyEnv(env: StudyEnv | null): void {
  current = env ?? shellStudyEnv;
}
