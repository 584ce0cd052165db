// What the calendar features need from their surroundings: the shell test,
// the native feed fetch and a clock. Tests put a stand-in behind them.
import { invoke, isDesktop } from '@/platform/shell/core';

export interface IcsReply {
  text: unknown;
  content_type?: unknown;
}

export interface CalendarEnv {
  isDesktop(): boolean;
  /** The command "ics_fetch"; rejects with the native sentence. */
  icsFetch(url: string): Promise<IcsReply>;
  now(): number;
}

export const shellCalendarEnv: CalendarEnv = {
  isDesktop,
  icsFetch: (url) => invoke<IcsReply>('ics_fetch', { url }),
  now: () => Date.now(),
};

let current: CalendarEnv = shellCalendarEnv;

export function calendarEnv(): CalendarEnv {
  return current;
}

/** Replaces the surroundings (null restores the shell's). */
export function setCalendarEnv(env: CalendarEnv | null): void {
  current = env ?? shellCalendarEnv;
}
