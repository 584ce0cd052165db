// The institution's rules for a late piece of work: the simple extension
// window before the due time, and the special-consideration deadline three
// working days after the due day, with the state's public holidays. All in
// the machine's local time.
import { dateLabel } from '@/domain/semester';
import { addDays, clockTime, isoDate, sameDay, startOfDay } from '@/ui/dates';

export const PUBLIC_HOLIDAYS: ReadonlyArray<readonly [string, string]> = [
  ['2026-01-01', "New Year's Day"],
  ['2026-01-26', 'Australia Day'],
  ['2026-04-03', 'Good Friday'],
  ['2026-04-04', 'Easter Saturday'],
  ['2026-04-05', 'Easter Sunday'],
  ['2026-04-06', 'Easter Monday'],
  ['2026-04-25', 'Anzac Day'],
  ['2026-04-27', 'Additional Day (Anzac Day)'],
  ['2026-06-08', "King's Birthday"],
  ['2026-10-05', 'Labour Day'],
  ['2026-12-25', 'Christmas Day'],
  ['2026-12-26', 'Boxing Day'],
  ['2026-12-28', 'Additional Day (Boxing Day)'],
  ['2027-01-01', "New Year's Day"],
  ['2027-01-26', 'Australia Day'],
  ['2027-03-26', 'Good Friday'],
  ['2027-03-27', 'Easter Saturday'],
  ['2027-03-28', 'Easter Sunday'],
  ['2027-03-29', 'Easter Monday'],
  ['2027-04-25', 'Anzac Day'],
  ['2027-04-26', 'Additional Day (Anzac Day)'],
  ['2027-06-14', "King's Birthday"],
  ['2027-10-04', 'Labour Day'],
  ['2027-12-25', 'Christmas Day'],
  ['2027-12-26', 'Boxing Day'],
  ['2027-12-27', 'Additional Day (Christmas Day)'],
  ['2027-12-28', 'Additional Day (Boxing Day)'],
];

const HOLIDAYS = new Map(PUBLIC_HOLIDAYS);
const HOLIDAY_YEARS = new Set(PUBLIC_HOLIDAYS.map(([d]) => Number(d.slice(0, 4))));

export const EXTENSION_DAYS = 5;
export const ELIGIBLE_TEXT = 'You can request a simple extension of up to 5 calendar days, in the 5 days up to the due date.';
export const NOT_ELIGIBLE = {
  exam: 'Exams cannot get a simple extension. Special consideration covers them.',
  group: 'Group work cannot get a simple extension. Special consideration covers it.',
  undated: 'There is no due date yet, so there is no extension window.',
} as const;

export function holidayName(date: Date): string | null {
  return HOLIDAYS.get(isoDate(date)) ?? null;
}

export function holidaysKnown(year: number): boolean {
  return HOLIDAY_YEARS.has(year);
}

export function isWorkingDay(date: Date): boolean {
  const day = date.getDay();
  return day !== 0 && day !== 6 && !HOLIDAYS.has(isoDate(date));
}

export type ExtensionWindow =
  | { eligible: false; reason: string }
  | { eligible: true; text: string; opens: Date; closes: Date };

export function extensionWindow(due: Date | null, kind: string, groupWork: boolean): ExtensionWindow {
  if (kind === 'exam') return { eligible: false, reason: NOT_ELIGIBLE.exam };
  if (groupWork) return { eligible: false, reason: NOT_ELIGIBLE.group };
  if (!due) return { eligible: false, reason: NOT_ELIGIBLE.undated };
  const opens = addDays(startOfDay(due), -(EXTENSION_DAYS - 1));
  opens.setMinutes(1);
  return { eligible: true, text: ELIGIBLE_TEXT, opens, closes: new Date(due.getTime()) };
}

export type ExtensionPhase = 'none' | 'not-open' | 'open' | 'closed';

export function extensionPhase(window: ExtensionWindow, now: Date): ExtensionPhase {
  if (!window.eligible) return 'none';
  if (now.getTime() < window.opens.getTime()) return 'not-open';
  if (now.getTime() <= window.closes.getTime()) return 'open';
  return 'closed';
}

/** 23:59 on the third working day after the due day. */
export function specialConsiderationDeadline(due: Date): Date {
  let day = startOfDay(due);
  let counted = 0;
  while (counted < 3) {
    day = addDays(day, 1);
    if (isWorkingDay(day)) counted += 1;
  }
  day.setHours(23, 59, 0, 0);
  return day;
}

export function extensionText(window: ExtensionWindow, now: Date): string {
  if (!window.eligible) return window.reason;
  const closing = `${dateLabel(window.closes, now)}, ${clockTime(window.closes)}`;
  switch (extensionPhase(window, now)) {
    case 'not-open':
      return `Simple extension: you can ask from ${dateLabel(window.opens, now)} until ${closing}, for up to 5 days.`;
    case 'open':
      return `Simple extension: you can ask now, until ${closing}, for up to 5 days.`;
    default:
      return `The simple extension window closed ${closing}.`;
  }
}

export function considerationText(deadline: Date, now: Date): string {
  const label = dateLabel(deadline, now);
  if (now.getTime() > deadline.getTime()) return `Special consideration closed ${label}, 11:59 pm.`;
  const unknown = holidaysKnown(deadline.getFullYear()) ? '' : " (weekends skipped; that year's public holidays are not listed yet)";
  return `Special consideration: apply by ${label}, 11:59 pm${unknown}.`;
}

export const NO_DATE_TIMELINE =
  'There is no date yet, so there is nothing to work out. The extension and special consideration dates show here once there is one.';

export interface TimelineDay {
  date: Date;
  due: boolean;
  consideration: boolean;
  window: boolean;
  today: boolean;
  holiday: string | null;
}

export interface Timeline {
  extension: string;
  consideration: string;
  days: TimelineDay[];
  legend: string[];
}

/** What "If something goes wrong" shows; null without a due time. */
export function timeline(due: Date | null, kind: string, groupWork: boolean, now: Date): Timeline | null {
  if (!due) return null;
  const window = extensionWindow(due, kind, groupWork);
  const deadline = specialConsiderationDeadline(due);
  const dueDay = startOfDay(due);
  let first = window.eligible ? addDays(startOfDay(window.opens), -2) : addDays(dueDay, -6);
  let last = addDays(startOfDay(deadline), 1);
  const today = startOfDay(now);
  if (today < first && addDays(today, 7) >= first) first = today;
  if (today > last && addDays(last, 7) >= today) last = today;
  const days: TimelineDay[] = [];
  for (let d = first; d <= last; d = addDays(d, 1)) {
    days.push({
      date: d,
      due: sameDay(d, dueDay),
      consideration: d > dueDay && d <= startOfDay(deadline),
      window: window.eligible && d >= startOfDay(window.opens) && d < dueDay,
      today: sameDay(d, today),
      holiday: holidayName(d),
    });
  }
  const legend: string[] = [];
  if (days.some((d) => d.today)) legend.push('Today');
  if (window.eligible) legend.push('Extension window');
  legend.push('Due', 'Special consideration');
  return { extension: extensionText(window, now), consideration: considerationText(deadline, now), days, legend };
}
