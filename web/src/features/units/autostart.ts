// Opening the units list while a class is on jumps once to that class's week
// session. One stored key remembers the last class opened this way, so the
// same class never opens twice, across reloads and windows.
import { classStream } from '@/platform/routes/classes';
import type { Stream } from '@/platform/routes/routes';
import type { CalendarEvent } from '@/domain/calendars';
import { teachingWeek, termTable, type Term } from '@/domain/semester';

export const AUTOSTART_KEY = 'tessel-class-autostart';

export interface DayEntry {
  /** "HH:MM", local. */
  start: string;
  end: string;
  title: string;
  unit: string | null;
}

export interface ClassOn {
  unit: string;
  stream: Stream;
  title: string;
  start: Date;
  end: Date;
}

export interface AutoStartState {
  autoStart: { unit: string; stream: Stream; from: string };
}

const pad = (n: number) => String(n).padStart(2, '0');

function minutesOf(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? h * 60 + min : null;
}

/** The timetable's classes on the moment's local date, as local "HH:MM" times. */
export function dayEntries(events: readonly CalendarEvent[], moment: Date): DayEntry[] {
  const out: DayEntry[] = [];
  for (const e of events) {
    if (e.allDay) continue;
    const start = new Date(e.start);
    const end = new Date(e.end);
    if (Number.isNaN(start.getTime()) || Number.isNaN(end.getTime())) continue;
    if (start.getFullYear() !== moment.getFullYear() || start.getMonth() !== moment.getMonth() || start.getDate() !== moment.getDate()) continue;
    const sameDayEnd = end.getDate() === start.getDate() && end.getMonth() === start.getMonth();
    out.push({
      start: `${pad(start.getHours())}:${pad(start.getMinutes())}`,
      end: sameDayEnd ? `${pad(end.getHours())}:${pad(end.getMinutes())}` : '23:59',
      title: e.title,
      unit: e.unit,
    });
  }
  return out;
}

/** The one class on at a moment: start ≤ now < end, exactly one, a unit code and a title that names its stream. */
export function classInProgress(entries: readonly DayEntry[], moment: Date): ClassOn | null {
  const now = moment.getHours() * 60 + moment.getMinutes();
  const on = entries.filter((e) => {
    const s = minutesOf(e.start);
    const t = minutesOf(e.end);
    return s !== null && t !== null && s <= now && now < t;
  });
  if (on.length !== 1) return null;
  const entry = on[0];
  const unit = (entry.unit ?? '').trim().toUpperCase();
  if (!/^[A-Z]{4}\d{4}$/.test(unit)) return null;
  const stream = classStream(entry.title);
  if (!stream) return null;
  const at = (text: string) => {
    const m = minutesOf(text) as number;
    return new Date(moment.getFullYear(), moment.getMonth(), moment.getDate(), Math.floor(m / 60), m % 60);
  };
  return { unit, stream, title: entry.title, start: at(entry.start), end: at(entry.end) };
}

/** The class to open: on now, one of the student's units, and in a teaching week (not the break). */
export function classToOpen(
  entries: readonly DayEntry[],
  moment: Date,
  unitCodes: readonly string[],
  terms: readonly Term[] = termTable(),
): { cls: ClassOn; week: number } | null {
  const cls = classInProgress(entries, moment);
  if (!cls || !unitCodes.some((c) => c.toUpperCase() === cls.unit)) return null;
  const week = teachingWeek(moment, terms);
  if (typeof week !== 'number') return null;
  return { cls, week };
}

export const classKey = (cls: Pick<ClassOn, 'unit' | 'start'>) => `${cls.unit}|${cls.start.toISOString()}`;

/** Claims a class once: a key other than the stored one is stored and must read back the same. */
export function claimClass(cls: Pick<ClassOn, 'unit' | 'start'>, storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeStorage()): boolean {
  if (!storage) return false;
  const key = classKey(cls);
  try {
    if (storage.getItem(AUTOSTART_KEY) === key) return false;
    storage.setItem(AUTOSTART_KEY, key);
    return storage.getItem(AUTOSTART_KEY) === key;
  } catch {
    return false;
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function isAutoStartState(state: unknown): state is AutoStartState {
  if (typeof state !== 'object' || state === null) return false;
  const a = (state as { autoStart?: unknown }).autoStart;
  if (typeof a !== 'object' || a === null) return false;
  const { unit, stream, from } = a as Record<string, unknown>;
  return typeof unit === 'string' && (stream === 'lecture' || stream === 'tutorial') && typeof from === 'string';
}
