// Revision works in local calendar days written "YYYY-MM-DD": the student's
// day ends at their own midnight, wherever the university is.
import { isoDate } from '@/ui/dates';

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

export const dayKey = (date: Date): string => isoDate(date);

/** Local midnight of a "YYYY-MM-DD" day, or null when the text is not one. */
export function dayStart(day: string): Date | null {
  const m = DAY.exec(day);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

/** The day n calendar days after the given one (a daylight-saving change is a calendar day like any other). */
export function addDayCount(day: string, n: number): string {
  const start = dayStart(day);
  if (!start) return day;
  start.setDate(start.getDate() + n);
  return isoDate(start);
}

/** Whole days from `from` to `to`, the daylight-saving hour rounded away. */
export function daysFrom(from: string, to: string): number {
  const a = dayStart(from);
  const b = dayStart(to);
  if (!a || !b) return 0;
  return Math.round((b.getTime() - a.getTime()) / 86_400_000);
}

export const looksLikeDay = (text: string): boolean => DAY.test(text);
