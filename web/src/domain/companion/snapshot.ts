// The day as the persona shows it: the snapshot the workspace publishes to the
// native notch, and the pieces of the popover's day view (hour strip, day
// list, due list, clock times). Pure functions of their inputs, all in the
// machine's local time; the notch itself only ever sees epoch milliseconds and
// the offset sent with them.
import { classesIn, type ClassSource } from '@/domain/calendars/classes';
import { unitTones, type Tone } from '@/ui/tones';
import type { DayItem, DueItem } from './bridge';

/** The colour the notch draws a unit's wing in, by the unit's hue. */
export const HUES: Readonly<Record<Tone, string>> = {
  olive: '#A0DF49',
  green: '#5AE266',
  teal: '#52E0BD',
  cyan: '#79C2E7',
  blue: '#9393EC',
  violet: '#C48EEB',
  magenta: '#EA86D9',
  rose: '#EA8AA2',
};

const DAY_MS = 86_400_000;
/** Deadlines this long past stay on the notch and in the due list. */
const GRACE_MS = DAY_MS;
const MAX_DUE = 10;
/** The most classes, and the most blocks, the notch keeps: the earliest, and no more are sent. */
export const MAX_SLOTS = 16;

// ---------------------------------------------------------------- what the notch receives

export interface Slot {
  title: string;
  unit: string | null;
  place: string | null;
  start: number;
  end: number;
  hue: string | null;
}

export interface NotchDue {
  title: string;
  unit: string | null;
  at: number;
}

export interface NotchContent {
  classes: Slot[];
  blocks: Slot[];
  due: NotchDue[];
  unit: string | null;
  tzOffsetMin: number;
  ask: boolean;
}

export interface SnapshotEvent {
  start: string;
  end: string;
  allDay?: boolean;
  title: string;
  unit: string | null;
  where: string | null;
}

export interface SnapshotBlock {
  id: string;
  title: string;
  unit: string | null;
  date: string;
  start: string;
  end: string;
}

export interface SnapshotAssessment {
  id: string;
  unit: string;
  name: string;
  due: string | null;
  status: string;
}

export interface SnapshotInput {
  now: Date;
  units: readonly string[];
  events: ClassSource<SnapshotEvent>;
  blocks: readonly SnapshotBlock[];
  assessments: readonly SnapshotAssessment[];
  unit: string | null;
  ask: boolean;
}

/** Epoch milliseconds of a date-time text; null when it does not read. */
export const readTime = (text: unknown): number | null => {
  if (typeof text !== 'string' || text === '') return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
};

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
const dayAfter = (d: Date, days: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);

/** Local epoch milliseconds of a "YYYY-MM-DD" day at "H:MM" or "HH:MM"; null when either does not read. */
export function blockTime(date: unknown, time: unknown): number | null {
  if (typeof date !== 'string' || typeof time !== 'string') return null;
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  const t = /^(\d{1,2}):(\d{2})$/.exec(time);
  if (!d || !t) return null;
  const [year, month, day, hour, minute] = [d[1], d[2], d[3], t[1], t[2]].map(Number);
  // A day or clock time that does not exist (31 June, 9:75) is not read as
  // another one the Date arithmetic would roll it into.
  if (minute > 59 || hour * 60 + minute > 24 * 60) return null;
  if (new Date(year, month - 1, day).getDate() !== day || month < 1 || month > 12) return null;
  return new Date(year, month - 1, day, hour, minute).getTime();
}

/** The hue colour of each unit code, from the unit tones over the current codes. */
export function unitHues(units: readonly string[]): (unit: string | null) => string | null {
  const tones = unitTones(units);
  return (unit) => {
    if (!unit) return null;
    const tone = tones.get(unit);
    return tone ? HUES[tone] : null;
  };
}

const byStart = (a: Slot, b: Slot) => a.start - b.start;

/**
 * The notch's snapshot of today and tomorrow: classes and study blocks that
 * start in those two local days, and the open deadlines from a day ago on.
 * Its change text is JSON.stringify of the result.
 */
export function notchSnapshot(input: SnapshotInput): NotchContent {
  const now = input.now;
  const dayStart = startOfDay(now).getTime();
  // Two calendar days on, not 48 hours: a day the clocks change on is 23 or
  // 25 hours long, and tomorrow's last hour still belongs to tomorrow.
  const horizon = dayAfter(now, 2).getTime();
  const hue = unitHues(input.units);
  const inWindow = (start: number) => dayStart <= start && start < horizon;

  const classes: Slot[] = [];
  for (const e of classesIn(input.events, dayStart, horizon)) {
    if (e.allDay) continue;
    const start = readTime(e.start);
    const end = readTime(e.end);
    if (start === null || end === null || !inWindow(start)) continue;
    const unit = e.unit || null;
    classes.push({ title: e.title, unit, place: e.where ?? null, start, end: Math.max(start, end), hue: hue(unit) });
  }
  classes.sort(byStart);

  const blocks: Slot[] = [];
  for (const b of input.blocks) {
    const start = blockTime(b.date, b.start);
    const end = blockTime(b.date, b.end);
    if (start === null || end === null || !inWindow(start)) continue;
    const unit = b.unit || null;
    blocks.push({ title: b.title, unit, place: null, start, end: Math.max(start, end), hue: hue(unit) });
  }
  blocks.sort(byStart);

  const from = now.getTime() - GRACE_MS;
  const due: NotchDue[] = [];
  for (const a of input.assessments) {
    if (!a.due || a.status === 'submitted' || a.status === 'marked') continue;
    const at = readTime(a.due);
    if (at === null || at <= from) continue;
    due.push({ title: a.name, unit: a.unit || null, at });
  }
  due.sort((a, b) => a.at - b.at);

  // A day of thousands of classes would otherwise travel whole on every
  // minute and be read on the window's thread, only to be cut to these.
  return {
    classes: classes.slice(0, MAX_SLOTS),
    blocks: blocks.slice(0, MAX_SLOTS),
    due: due.slice(0, MAX_DUE),
    unit: input.unit,
    tzOffsetMin: -now.getTimezoneOffset() || 0,
    ask: input.ask,
  };
}

// ---------------------------------------------------------------- the day view

export interface HourCell {
  hour: number;
  kind: 'class' | 'block' | 'empty';
  unit: string | null;
  now: boolean;
}

export const FIRST_HOUR = 8;
export const LAST_HOUR = 20;

const span = (item: Pick<DayItem, 'start' | 'end'>) => ({ start: readTime(item.start), end: readTime(item.end) });

/** Thirteen cells, 8:00 to 20:00: what fills each hour of today, and which hour is now. */
export function hourStrip(items: readonly DayItem[], now: Date): HourCell[] {
  const read = items.map((item) => ({ item, ...span(item) }));
  const t = now.getTime();
  const cells: HourCell[] = [];
  for (let hour = FIRST_HOUR; hour <= LAST_HOUR; hour++) {
    // Wall-clock hours, so the strip keeps its clock faces on a day the clocks change.
    const from = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour).getTime();
    const to = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour + 1).getTime();
    const here = read.filter((r) => r.start !== null && r.end !== null && r.start < to && r.end > from);
    const hit = here.find((r) => r.item.kind === 'class') ?? here.find((r) => r.item.kind === 'block');
    cells.push({
      hour,
      kind: hit ? hit.item.kind : 'empty',
      unit: hit ? hit.item.unit : null,
      now: from <= t && t < to,
    });
  }
  return cells;
}

/** What is still ahead today: items that end after now and start before midnight, by start. */
export function dayList(items: readonly DayItem[], now: Date, limit = 4): DayItem[] {
  const t = now.getTime();
  const midnight = dayAfter(now, 1).getTime();
  return items
    .map((item) => ({ item, ...span(item) }))
    .filter((r): r is { item: DayItem; start: number; end: number } => r.start !== null && r.end !== null && r.end > t && r.start < midnight)
    .sort((a, b) => a.start - b.start)
    .slice(0, limit)
    .map((r) => r.item);
}

/** Deadlines from a day ago on, soonest first. */
export function dueList(items: readonly DueItem[], now: Date, limit = 4): DueItem[] {
  const from = now.getTime() - GRACE_MS;
  return items
    .map((item) => ({ item, at: readTime(item.at) }))
    .filter((r): r is { item: DueItem; at: number } => r.at !== null && r.at > from)
    .sort((a, b) => a.at - b.at)
    .slice(0, limit)
    .map((r) => r.item);
}

/** "H:MM" in local time: "9:05", "14:30". */
export function clockTime(time: Date | string | number): string {
  const d = time instanceof Date ? time : new Date(time);
  return `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
}
