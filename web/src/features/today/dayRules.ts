// The day's rules: today's classes, the order of open deadlines, what comes
// next, and the sentences built from them. Pure, so the persona's next-up
// snapshot and the assistant's greeting can share them.
import type { Timetable } from '@/domain/calendars';
import type { Assessment } from '@/domain/study';
import { classStream } from '@/platform/routes/classes';
import { calendar, deadlines as deadlinesRoute, unit as unitRoute, unitWeeks } from '@/platform/routes/routes';
import { teachingWeek } from '@/domain/semester';
import { inDueWeek } from '@/domain/deadlines/rows';
import { LONG_MONTHS, LONG_WEEKDAYS, calendarDaysBetween, clockTime, dueState, isoDate, sameDay, toDate } from '@/ui';

export const NEXT_CLASS_WINDOW_MS = 90 * 60_000;
export const WAVE_KEY = 'tessel-wave-day';
const UNIT_CODE = /^[A-Z]{4}\d{4}$/;

export interface TodayClass {
  key: string;
  title: string;
  unit: string;
  place: string;
  start: Date;
  end: Date | null;
}

export type OpenDeadline = Assessment & { dueAt: Date };

export type NextItem = { kind: 'class'; item: TodayClass } | { kind: 'deadline'; item: OpenDeadline };

const toMinute = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes());

/** The timed events of the timetable that start today, by start time. */
export function todaysClasses(timetable: Timetable | null, now: Date): TodayClass[] {
  if (!timetable) return [];
  const out: TodayClass[] = [];
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const to = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  for (const e of timetable.events.between(from, to)) {
    if (e.allDay) continue;
    const start = toDate(e.start);
    if (!start || !sameDay(start, now)) continue;
    const endRaw = toDate(e.end);
    const end = endRaw && sameDay(endRaw, now) ? toMinute(endRaw) : null;
    out.push({ key: e.uid, title: e.title, unit: e.unit ?? '', place: e.where ?? '', start: toMinute(start), end });
  }
  return out.sort((a, b) => a.start.getTime() - b.start.getTime());
}

/** Open deadlines: overdue first, then by due time, then the heavier first. */
export function openDeadlineOrder(assessments: readonly Assessment[], now: Date): OpenDeadline[] {
  const open: OpenDeadline[] = [];
  for (const a of assessments) {
    if (a.status !== 'todo' && a.status !== 'doing') continue;
    const dueAt = toDate(a.due);
    if (dueAt) open.push({ ...a, dueAt });
  }
  const t = now.getTime();
  return open.sort((a, b) => {
    const late = Number(b.dueAt.getTime() < t) - Number(a.dueAt.getTime() < t);
    if (late !== 0) return late;
    return a.dueAt.getTime() - b.dueAt.getTime() || (b.weight ?? 0) - (a.weight ?? 0);
  });
}

/** The next item (a class within 90 minutes, else the first open deadline) and the rest of today's classes. */
export function nextUpChoice(classes: readonly TodayClass[], open: readonly OpenDeadline[], now: Date): { next: NextItem | null; later: TodayClass[] } {
  const t = now.getTime();
  const soon = classes.find((c) => c.start.getTime() - t >= 0 && c.start.getTime() - t <= NEXT_CLASS_WINDOW_MS) ?? null;
  const next: NextItem | null = soon ? { kind: 'class', item: soon } : open[0] ? { kind: 'deadline', item: open[0] } : null;
  const later = classes.filter((c) => c.start.getTime() > t && c !== soon);
  return { next, later };
}

export interface NextLink {
  to: string;
  label: string;
  unitPage: boolean;
}

export function nextUpLink(next: NextItem): NextLink {
  if (next.kind === 'deadline') return { to: deadlinesRoute(next.item.id), label: 'Open deadline', unitPage: false };
  const cls = next.item;
  if (UNIT_CODE.test(cls.unit)) {
    const week = teachingWeek(cls.start);
    if (typeof week === 'number') return { to: unitWeeks(cls.unit, week, classStream(cls.title) ?? 'lecture'), label: `Open Week ${week}`, unitPage: true };
    return { to: unitRoute(cls.unit), label: `Open ${cls.unit}`, unitPage: true };
  }
  return { to: calendar(), label: 'Open calendar', unitPage: false };
}

export const longDate = (d: Date) => `${LONG_WEEKDAYS[d.getDay()]} ${d.getDate()} ${LONG_MONTHS[d.getMonth()]}`;

export function greetingName(name: string | null | undefined): string {
  const first = (name ?? '').trim().split(/\s+/)[0];
  return first ? `Hi, ${first}` : 'Hi';
}

/** Whether to wave: the first showing of the page today. Writes today's date. No storage, no wave. */
export function decideWave(now: Date, storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeStorage()): boolean {
  if (!storage) return false;
  const day = isoDate(now);
  let stored: string | null;
  try {
    stored = storage.getItem(WAVE_KEY);
  } catch {
    return false;
  }
  if (stored === day) return false;
  try {
    storage.setItem(WAVE_KEY, day);
  } catch {
    // waving again tomorrow is harmless
  }
  return true;
}

function safeStorage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

export interface Statement {
  lead: string;
  due: string | null;
  urgent: boolean;
}

export function statement(next: NextItem | null, anything: boolean, now: Date): Statement {
  if (!next) return { lead: anything ? 'Nothing due and no class soon' : 'Nothing here yet', due: null, urgent: false };
  if (next.kind === 'class') {
    const ms = next.item.start.getTime() - now.getTime();
    let due: string;
    if (ms < 30_000) due = 'is starting now';
    else if (ms < 3_600_000) {
      const minutes = Math.max(1, Math.round(ms / 60_000));
      due = minutes === 1 ? 'in 1 minute' : `in ${minutes} minutes`;
    } else due = `at ${clockTime(next.item.start)}`;
    return { lead: next.item.title, due, urgent: false };
  }
  const d = next.item.dueAt;
  const state = dueState(d, now);
  if (state.overdue || state.hours <= 48) return { lead: next.item.name, due: state.overdue ? `is ${state.text}` : `due ${state.text}`, urgent: true };
  if (calendarDaysBetween(now, d) < 7) return { lead: next.item.name, due: `due ${LONG_WEEKDAYS[d.getDay()]}`, urgent: false };
  return { lead: next.item.name, due: `due ${d.getDate()} ${LONG_MONTHS[d.getMonth()]}`, urgent: false };
}

/** The due card's rows: overdue at most 7 calendar days past, the rest at most 7 ahead. */
export function dueThisWeek(open: readonly OpenDeadline[], now: Date): OpenDeadline[] {
  return open.filter((d) => inDueWeek(d.dueAt, now, 7));
}

export interface Starter {
  label: string;
  text: string;
}

export function starters(input: { dueThisWeek: number; week: number | null; digestItems: number }): Starter[] {
  const out: Starter[] = [
    input.dueThisWeek > 0
      ? { label: "What's due this week", text: "What's due this week, what is each worth, and which should I start first?" }
      : { label: "What's due next", text: "What's due next across my units, and what is each worth?" },
  ];
  if (input.week !== null) out.push({ label: `Summarise week ${input.week}`, text: `Summarise week ${input.week} of each of my units in five points each` });
  out.push({ label: 'Plan my study', text: 'Plan my study for the rest of this week around my classes and deadlines' });
  if (input.digestItems > 0) out.push({ label: 'What did I miss', text: 'What did I miss? Go through my recent Canvas announcements and anything that moved.' });
  return out;
}

export function cardsDueLabel(minutes: number): string {
  return minutes <= 1 ? 'about a minute' : `about ${Math.round(minutes)} min`;
}
