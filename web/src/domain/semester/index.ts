// The university's teaching calendar: which teaching week a day falls in, the
// mid-semester break, STUVAC, the exam period and the results day, with the
// small local-time date functions the calendar, planning and deadline
// features share. Everything here is the machine's local time.
import { TERMS } from '@/platform/institution';
import {
  SHORT_MONTHS,
  SHORT_WEEKDAYS,
  addDays,
  calendarDaysBetween,
  clockTime,
  isoDate,
  sameDay,
  shortDate,
  startOfDay,
  wholeHour,
} from '@/ui/dates';

export { LONG_MONTHS, LONG_WEEKDAYS, SHORT_MONTHS, SHORT_WEEKDAYS } from '@/ui/dates';
export { startOfDay, addDays, sameDay };

export const TEACHING_WEEKS = 13;

// ---------------------------------------------------------------- dates

/** Whole days from a's day to b's day; a daylight-saving change does not shift it. */
export const daysBetween = calendarDaysBetween;
/** "Mon 3 Mar". */
export const dayLabel = shortDate;
/** "HH:MM", 24-hour. */
export const timeLabel = clockTime;
/** "YYYY-MM-DD". */
export const dateKey = isoDate;
/** "09:00" for 9. */
export const hourLabel = wholeHour;

/** Minutes after midnight of an "HH:MM" text (hours × 60 + minutes); NaN when it has no such shape. */
export function minutesOfText(text: string): number {
  const match = /^\s*(\d{1,2}):(\d{2})/.exec(text);
  return match ? Number(match[1]) * 60 + Number(match[2]) : Number.NaN;
}

/** Minutes since local midnight. */
export function minutesNow(date: Date): number {
  return date.getHours() * 60 + date.getMinutes();
}

/** "today", "tomorrow", "in 5 days" or "in 3 weeks". */
export function relativeDays(from: Date, to: Date): string {
  const days = daysBetween(from, to);
  if (days <= 0) return 'today';
  if (days === 1) return 'tomorrow';
  if (days < 14) return `in ${days} days`;
  return `in ${Math.round(days / 7)} weeks`;
}

/** The day label, with the year when it is not now's year. */
export function dateLabel(date: Date, now: Date): string {
  const day = `${SHORT_WEEKDAYS[date.getDay()]} ${date.getDate()} ${SHORT_MONTHS[date.getMonth()]}`;
  return date.getFullYear() === now.getFullYear() ? day : `${day} ${date.getFullYear()}`;
}

// ---------------------------------------------------------------- terms

export interface Term {
  label: string;
  start: Date;
  breakStart: Date | null;
  stuvac: Date;
  examStart: Date;
  examEnd: Date;
  results: Date | null;
}

export interface TermDays {
  label: string;
  start: string;
  breakStart?: string;
  stuvac?: string;
  examStart?: string;
  examEnd?: string;
  results?: string;
}

function localDay(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
}

/** A term with every day filled in, the missing ones from its start and break. */
export function makeTerm(days: TermDays): Term {
  const start = localDay(days.start);
  const breakStart = days.breakStart ? localDay(days.breakStart) : null;
  const stuvac = days.stuvac ? localDay(days.stuvac) : addDays(start, 7 * TEACHING_WEEKS + (breakStart ? 7 : 0));
  const examStart = days.examStart ? localDay(days.examStart) : addDays(stuvac, 7);
  const examEnd = days.examEnd ? localDay(days.examEnd) : addDays(examStart, 12);
  return { label: days.label, start, breakStart, stuvac, examStart, examEnd, results: days.results ? localDay(days.results) : null };
}

/**
 * The institution's terms as local days. Made on each call: the machine's
 * zone may change while the window stays open, and four terms cost nothing.
 */
export function termTable(): Term[] {
  return TERMS.map(makeTerm);
}

/** The first day after teaching: STUVAC's start when nothing moved it. */
export function teachingEnd(term: Term): Date {
  return addDays(term.start, 7 * (TEACHING_WEEKS + (term.breakStart ? 1 : 0)));
}

export type TeachingWeek = number | 'break';

/** The teaching week of a date within one term, "break", or null. */
export function teachingWeekIn(term: Term, date: Date): TeachingWeek | null {
  const since = daysBetween(term.start, date);
  if (since < 0 || daysBetween(teachingEnd(term), date) >= 0) return null;
  let week = Math.floor(since / 7) + 1;
  if (term.breakStart) {
    const intoBreak = daysBetween(term.breakStart, date);
    if (intoBreak >= 0 && intoBreak < 7) return 'break';
    if (intoBreak >= 7) week -= 1;
  }
  return week >= 1 && week <= TEACHING_WEEKS ? week : null;
}

/** The teaching week 1 to 13 of a date, "break", or null; the first term that places it decides. */
export function teachingWeek(date: Date, terms: readonly Term[] = termTable()): TeachingWeek | null {
  for (const term of terms) {
    const week = teachingWeekIn(term, date);
    if (week !== null) return week;
  }
  return null;
}

/** The teaching week; during the break the week before it; otherwise null. */
export function weekOrPrevious(date: Date, terms: readonly Term[] = termTable()): number | null {
  for (const term of terms) {
    const week = teachingWeekIn(term, date);
    if (week === null) continue;
    if (week !== 'break') return week;
    const before = teachingWeekIn(term, addDays(term.breakStart as Date, -1));
    return typeof before === 'number' ? before : null;
  }
  return null;
}

export type Phase =
  | { phase: 'teaching'; week: number; term: Term }
  | { phase: 'break'; term: Term; resumes: Date; week: number }
  | { phase: 'stuvac'; term: Term }
  | { phase: 'exams'; term: Term }
  | { phase: 'over'; last: Term | null; next: Term | null };

/** Where a date stands in the teaching calendar. */
export function phaseOf(date: Date, terms: readonly Term[] = termTable()): Phase {
  for (const term of terms) {
    const week = teachingWeekIn(term, date);
    if (typeof week === 'number') return { phase: 'teaching', week, term };
    if (week === 'break') {
      const resumes = addDays(term.breakStart as Date, 7);
      const then = teachingWeekIn(term, resumes);
      return { phase: 'break', term, resumes, week: typeof then === 'number' ? then : 1 };
    }
    if (daysBetween(term.stuvac, date) >= 0 && daysBetween(term.examStart, date) < 0) return { phase: 'stuvac', term };
    if (daysBetween(term.examStart, date) >= 0 && daysBetween(term.examEnd, date) <= 0) return { phase: 'exams', term };
  }
  let last: Term | null = null;
  for (const term of terms) if (daysBetween(term.examEnd, date) > 0) last = term;
  const next = terms.find((term) => daysBetween(date, term.start) > 0) ?? null;
  return { phase: 'over', last, next };
}

export interface PhaseLabel {
  phase: Phase['phase'];
  label: string;
  detail: string | null;
}

/** The phase as the title bar shows it. */
export function phaseLabel(date: Date, terms: readonly Term[] = termTable()): PhaseLabel {
  const p = phaseOf(date, terms);
  switch (p.phase) {
    case 'teaching':
      return { phase: p.phase, label: `Week ${p.week} of ${TEACHING_WEEKS}`, detail: `STUVAC ${relativeDays(date, p.term.stuvac)}` };
    case 'break':
      return { phase: p.phase, label: 'Mid-semester break', detail: `Week ${p.week} from ${dateLabel(p.resumes, date)}` };
    case 'stuvac':
      return { phase: p.phase, label: 'STUVAC', detail: `Exams ${relativeDays(date, p.term.examStart)}` };
    case 'exams':
      return { phase: p.phase, label: 'Exam period', detail: `Ends ${dateLabel(p.term.examEnd, date)}` };
    default: {
      let detail: string | null = null;
      if (p.last?.results && daysBetween(date, p.last.results) > 0) detail = `Results ${dateLabel(p.last.results, date)}`;
      else if (p.next) detail = `${p.next.label.split(' ')[0]} starts ${dateLabel(p.next.start, date)}`;
      return { phase: 'over', label: 'Semester over', detail };
    }
  }
}
