// What the calendar page shows, worked out apart from drawing it: the ranges
// and labels of the header, the layers the student hid, the items of a day,
// where a timed item sits in the week grid and the days of a month grid.
import { dueState } from '@/ui/dueState';
import { classesIn, type ClassSource } from '@/domain/calendars/classes';
import type { Exam } from '@/domain/planning/exams';
import type { StudyBlock, UnitBlock } from '@/domain/planning/blocks';
import {
  LONG_MONTHS,
  SHORT_MONTHS,
  addDays,
  dateKey,
  daysBetween,
  phaseOf,
  sameDay,
  startOfDay,
  teachingWeek,
  timeLabel,
} from '@/domain/semester';
import type { Assessment, TimetableEvent } from '@/domain/study';

export const LAYERS = [
  { key: 'timetable', label: 'Classes' },
  { key: 'canvas', label: 'Deadlines' },
  { key: 'study', label: 'Study blocks' },
  { key: 'exam', label: 'Exam plan' },
] as const;
export type Layer = (typeof LAYERS)[number]['key'];
export type Hidden = Partial<Record<Layer, true>>;

export const HIDDEN_KEY = 'tessel-calendar-hidden';

export function readHidden(): Hidden {
  const out: Hidden = {};
  try {
    const value = JSON.parse(localStorage.getItem(HIDDEN_KEY) ?? 'null') as unknown;
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
    for (const { key } of LAYERS) if ((value as Record<string, unknown>)[key] === true) out[key] = true;
  } catch {
    // An unreadable value hides nothing.
  }
  return out;
}

export function writeHidden(hidden: Hidden): void {
  try {
    localStorage.setItem(HIDDEN_KEY, JSON.stringify(hidden));
  } catch {
    // The page keeps its layers for this visit.
  }
}

// ---------------------------------------------------------------- ranges

/** The Monday on or before a day. */
export function mondayOf(date: Date): Date {
  const day = startOfDay(date);
  return addDays(day, -((day.getDay() + 6) % 7));
}

/** "3 to 9 Mar", "29 Jun to 5 Jul", with the year when Sunday's is not this year. */
export function weekRange(monday: Date, today: Date): string {
  const sunday = addDays(monday, 6);
  const text =
    monday.getMonth() === sunday.getMonth()
      ? `${monday.getDate()} to ${sunday.getDate()} ${SHORT_MONTHS[sunday.getMonth()]}`
      : `${monday.getDate()} ${SHORT_MONTHS[monday.getMonth()]} to ${sunday.getDate()} ${SHORT_MONTHS[sunday.getMonth()]}`;
  return sunday.getFullYear() === today.getFullYear() ? text : `${text} ${sunday.getFullYear()}`;
}

/** "March", or "January 2027" in another year. */
export function monthRange(first: Date, today: Date): string {
  const name = LONG_MONTHS[first.getMonth()];
  return first.getFullYear() === today.getFullYear() ? name : `${name} ${first.getFullYear()}`;
}

/** "Week 5", "Mid-semester break", "STUVAC", "Exam period", or null. */
export function weekLabel(monday: Date): string | null {
  const p = phaseOf(monday);
  if (p.phase === 'teaching') return `Week ${p.week}`;
  if (p.phase === 'break') return 'Mid-semester break';
  if (p.phase === 'stuvac') return 'STUVAC';
  if (p.phase === 'exams') return 'Exam period';
  return null;
}

// ---------------------------------------------------------------- items

export interface ClassItem {
  key: string;
  start: string;
  end: string;
  title: string;
  unit: string | null;
  where: string | null;
}

export interface DeadlineItem {
  key: string;
  unit: string;
  name: string;
  due: Date;
  done: boolean;
  urgent: boolean;
}

export interface DayItems {
  classes: ClassItem[];
  blocks: UnitBlock[];
  deadlines: DeadlineItem[];
}

export const isExamPlanBlock = (block: StudyBlock) => block.source === 'exam' || block.id.startsWith('exam:');

/** The exams shown on their own day rather than at a Canvas due time. */
export function examsShownApart(exams: readonly Exam[]): Exam[] {
  return exams.filter((e) => e.at !== null && e.dated && (!e.assessment.due || e.source !== 'canvas'));
}

/**
 * How many timed classes start on a day, as a day's items would hold them:
 * counted from the kept timetable without making one, since a month at the
 * timetable's bound holds a hundred thousand of them.
 */
export function classCountOn(events: ClassSource<TimetableEvent>, day: Date): number {
  const from = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const to = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
  if ('timedStarting' in events && typeof events.timedStarting === 'function') return events.timedStarting(from, to);
  let n = 0;
  for (const e of classesIn(events, from, to)) {
    const start = Date.parse(e.start);
    if (!e.allDay && start >= from && start < to) n += 1;
  }
  return n;
}

/** The timed classes that start on a day, ordered by start. */
export function classesOfDay(day: Date, events: ClassSource<TimetableEvent>): ClassItem[] {
  const classes: ClassItem[] = [];
  const from = new Date(day.getFullYear(), day.getMonth(), day.getDate());
  const to = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1);
  for (const e of classesIn(events, from.getTime(), to.getTime())) {
    if (e.allDay) continue;
    const start = new Date(e.start);
    const end = new Date(e.end);
    if (Number.isNaN(start.getTime()) || !sameDay(start, day)) continue;
    classes.push({ key: e.uid, start: timeLabel(start), end: sameDay(end, day) ? timeLabel(end) : '24:00', title: e.title, unit: e.unit, where: e.where });
  }
  // "HH:MM" texts order as plain strings; a collator here cost a crowded week a tenth of a second.
  classes.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  return classes;
}

export function itemsOfDay(
  day: Date,
  input: { events: ClassSource<TimetableEvent>; blocks: readonly UnitBlock[]; assessments: readonly Assessment[]; exams: readonly Exam[]; hidden: Hidden; now: Date },
): DayItems {
  const { hidden } = input;
  const key = dateKey(day);
  const classes = hidden.timetable ? [] : classesOfDay(day, input.events);
  const blocks = input.blocks.filter(
    ({ block }) => block.date === key && !(isExamPlanBlock(block) ? hidden.exam : hidden.study),
  );
  const deadlines: DeadlineItem[] = [];
  if (!hidden.canvas) {
    const apart = examsShownApart(input.exams);
    const apartIds = new Set(apart.map((e) => e.assessment.id));
    for (const a of input.assessments) {
      if (!a.due || apartIds.has(a.id)) continue;
      const due = new Date(a.due);
      if (Number.isNaN(due.getTime()) || !sameDay(due, day)) continue;
      const done = a.status === 'submitted' || a.status === 'marked';
      deadlines.push({ key: a.id, unit: a.unit, name: a.name, due, done, urgent: !done && dueState(due, input.now).urgency === 'urgent' });
    }
    for (const e of apart) {
      if (!e.at || !sameDay(e.at, day)) continue;
      deadlines.push({
        key: `exam:${e.assessment.id}`,
        unit: e.assessment.unit,
        name: e.assessment.name,
        due: e.at,
        done: false,
        urgent: dueState(e.at, input.now).urgency === 'urgent',
      });
    }
    deadlines.sort((a, b) => a.due.getTime() - b.due.getTime());
  }
  return { classes, blocks, deadlines };
}

// ---------------------------------------------------------------- the week grid

export const GRID_START_HOUR = 8;
export const GRID_END_HOUR = 22;
export const HOUR_PX = 46;

/** Top and height in pixels of a timed item in the week grid. */
export function placement(startMinutes: number, endMinutes: number): { top: number; height: number } {
  return {
    top: Math.max(0, ((startMinutes - GRID_START_HOUR * 60) / 60) * HOUR_PX + 1),
    height: Math.max(20, ((endMinutes - startMinutes) / 60) * HOUR_PX - 2),
  };
}

export function isBreakWeek(monday: Date): boolean {
  return teachingWeek(monday) === 'break';
}

// ---------------------------------------------------------------- the month grid

export interface MonthDay {
  date: Date;
  inMonth: boolean;
  /** "Week 5" or "Break" on Mondays; "STUVAC" or "Exams begin" on the first day of those phases. */
  marker: string | null;
  isBreak: boolean;
}

/** Whole weeks, Monday first, covering the month. */
export function monthDays(first: Date): MonthDay[] {
  const start = mondayOf(first);
  const last = new Date(first.getFullYear(), first.getMonth() + 1, 0);
  const end = addDays(mondayOf(last), 6);
  const days: MonthDay[] = [];
  for (let d = start; daysBetween(d, end) >= 0; d = addDays(d, 1)) {
    const week = teachingWeek(d);
    const phase = phaseOf(d).phase;
    const before = phaseOf(addDays(d, -1)).phase;
    let marker: string | null = null;
    if (d.getDay() === 1 && typeof week === 'number') marker = `Week ${week}`;
    else if (d.getDay() === 1 && week === 'break') marker = 'Break';
    if (phase !== before && phase === 'stuvac') marker = 'STUVAC';
    if (phase !== before && phase === 'exams') marker = 'Exams begin';
    days.push({ date: d, inMonth: d.getMonth() === first.getMonth(), marker, isBreak: week === 'break' });
  }
  return days;
}

/** "2 classes, 1 study, 1 exam plan"; parts with nothing left out. */
export function daySummary(items: DayItems, classes = items.classes.length): string {
  const exam = items.blocks.filter((b) => isExamPlanBlock(b.block)).length;
  const study = items.blocks.length - exam;
  const parts: string[] = [];
  if (classes > 0) parts.push(`${classes} ${classes === 1 ? 'class' : 'classes'}`);
  if (study > 0) parts.push(`${study} study`);
  if (exam > 0) parts.push(`${exam} exam plan`);
  return parts.join(', ');
}

// ---------------------------------------------------------------- clashes

/** A box as the week grid draws it in a day's column, in pixels. */
export interface DrawnSpan {
  top: number;
  height: number;
}

/** Where a box sits across its day: column `column` (from 0) of `columns` side by side. */
export interface Across {
  column: number;
  columns: number;
}

/**
 * The most boxes a group of clashing ones is split into. Past it a box would
 * be a sliver of a day (a day is about a hundred pixels at the grid's least
 * width) that shows no name either way, and a crowded timetable's day of
 * thousands of clashing classes took twice as long to draw in hundreds of
 * columns: such a group is drawn as it was, each box the whole width.
 */
export const MOST_SIDE_BY_SIDE = 8;

/** A binary heap of indices, least first by `less`. */
class IndexHeap {
  readonly #items: number[] = [];
  readonly less: (a: number, b: number) => boolean;

  constructor(less: (a: number, b: number) => boolean) {
    this.less = less;
  }

  get size(): number {
    return this.#items.length;
  }

  peek(): number {
    return this.#items[0];
  }

  clear(): void {
    this.#items.length = 0;
  }

  push(value: number): void {
    const items = this.#items;
    let i = items.push(value) - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!this.less(items[i], items[parent])) break;
      [items[i], items[parent]] = [items[parent], items[i]];
      i = parent;
    }
  }

  pop(): number {
    const items = this.#items;
    const top = items[0];
    const last = items.pop() as number;
    if (items.length > 0) {
      items[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let least = i;
        if (l < items.length && this.less(items[l], items[least])) least = l;
        if (r < items.length && this.less(items[r], items[least])) least = r;
        if (least === i) break;
        [items[i], items[least]] = [items[least], items[i]];
        i = least;
      }
    }
    return top;
  }
}

/**
 * Boxes of one day that would cover each other, placed side by side. Boxes
 * clash when they overlap as drawn: a short class is drawn taller than its
 * time (the least height), and every class before the grid's first hour is
 * drawn at its top, so clashing is judged by pixels, not by times; boxes that
 * only touch, one ending where the next begins, do not clash. Boxes linked by
 * clashes (A with B, B with C) share one set of columns; each box takes the
 * lowest column free when it begins, so a column is used again once its box
 * has ended. A box that clashes with nothing keeps the whole width, as do
 * the boxes of a group too crowded to split (`MOST_SIDE_BY_SIDE`). One sort
 * and one sweep: a crowded day of thousands of classes is laid out in
 * n log n. The answer is in the order of `spans`.
 */
export function sideBySide(spans: readonly DrawnSpan[]): Across[] {
  const n = spans.length;
  const out: Across[] = new Array<Across>(n);
  const bottom = spans.map((s) => s.top + s.height);
  // By top; of boxes beginning together the longer first, so it takes the left column.
  const order = Array.from({ length: n }, (_, i) => i).sort((a, b) => spans[a].top - spans[b].top || bottom[b] - bottom[a] || a - b);
  const column = new Array<number>(n);
  // The boxes still running, the one ending first on top; and the columns they have given back.
  const running = new IndexHeap((a, b) => bottom[a] < bottom[b]);
  const free = new IndexHeap((a, b) => a < b);
  let first = 0; // where in `order` the current group of linked boxes began
  let columns = 0;
  const close = (end: number) => {
    const crowded = columns > MOST_SIDE_BY_SIDE;
    for (let k = first; k < end; k += 1) out[order[k]] = crowded ? { column: 0, columns: 1 } : { column: column[order[k]], columns };
  };
  for (let k = 0; k < n; k += 1) {
    const i = order[k];
    while (running.size > 0 && bottom[running.peek()] <= spans[i].top) free.push(column[running.pop()]);
    if (running.size === 0) {
      close(k);
      first = k;
      columns = 0;
      free.clear();
    }
    column[i] = free.size > 0 ? free.pop() : columns++;
    running.push(i);
  }
  close(n);
  return out;
}
