// The timetable's own file in the app-data folder. It keeps the calendar
// text the classes were read from, a few hundred kilobytes even when the
// calendar repeats into a million classes, with the time zone it was read
// in, and reads it again at start on the calendar reader's thread, on that
// zone's clock: a restart in another zone finds every class at the instant
// the import gave it. A timetable moved from an older version, which kept
// only its events, keeps them as events until it is next imported.
import { CalendarError } from './errors';
import type { CalendarEvent } from './ics';

export interface TimetableSource {
  kind: 'subscription' | 'file';
  label: string;
  url?: string;
  importedAt: string;
}

/** The file's content, read. */
export interface StoredTimetable {
  source: TimetableSource;
  /** Occurrences the parser left out when the calendar was read. */
  dropped: number;
  /** The calendar text; the classes are read from it again. */
  calendar?: string;
  /** The time zone the calendar text was read in; absent when not known (read on this machine's clock). */
  zone?: string;
  /** Or the classes as plain events (read back, only those pages can show). */
  events?: unknown[];
}

const FORMAT = 1;
export const DAMAGED = 'The kept timetable file is damaged, so it was left as it is.';

/** The file's text for a timetable. */
export function timetableFileText(stored: StoredTimetable): string {
  const { source, dropped, calendar, zone, events } = stored;
  return JSON.stringify({
    format: FORMAT,
    source,
    dropped,
    ...(calendar !== undefined ? { calendar, ...(zone ? { zone } : {}) } : { events: events ?? [] }),
  });
}

export function readSource(value: unknown): TimetableSource | null {
  if (typeof value !== 'object' || value === null) return null;
  const source = value as Record<string, unknown>;
  if ((source.kind !== 'subscription' && source.kind !== 'file') || typeof source.label !== 'string') return null;
  return {
    kind: source.kind,
    label: source.label,
    ...(typeof source.url === 'string' ? { url: source.url } : {}),
    importedAt: typeof source.importedAt === 'string' ? source.importedAt : '',
  };
}

/** The file's content; throws a CalendarError with a sentence when it is not a timetable file. */
export function parseTimetableFile(text: string): StoredTimetable {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new CalendarError(DAMAGED);
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new CalendarError(DAMAGED);
  const v = value as Record<string, unknown>;
  const source = readSource(v.source);
  if (v.format !== FORMAT || !source) throw new CalendarError(DAMAGED);
  const dropped = typeof v.dropped === 'number' && Number.isInteger(v.dropped) && v.dropped > 0 ? v.dropped : 0;
  if (typeof v.calendar === 'string') return { source, dropped, calendar: v.calendar, ...(typeof v.zone === 'string' && v.zone !== '' ? { zone: v.zone } : {}) };
  if (Array.isArray(v.events)) return { source, dropped, events: storedEvents(v.events) };
  throw new CalendarError(DAMAGED);
}

/** A stored event with the fields every page reads as texts. */
export function isEvent(e: unknown): boolean {
  if (typeof e !== 'object' || e === null) return false;
  const r = e as Record<string, unknown>;
  return typeof r.uid === 'string' && typeof r.start === 'string' && typeof r.end === 'string' && typeof r.title === 'string';
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/**
 * The events of a kept list that pages can show: one without its uid, times
 * or title is left out; a unit or place that is not a text (a file edited
 * by hand, or damaged) is dropped, so no page meets a number where it
 * reads a text.
 */
export function storedEvents(list: readonly unknown[]): CalendarEvent[] {
  const out: CalendarEvent[] = [];
  for (const e of list) {
    if (!isEvent(e)) continue;
    const r = e as Record<string, unknown>;
    const event: CalendarEvent = {
      uid: r.uid as string,
      start: r.start as string,
      end: r.end as string,
      title: r.title as string,
      unit: textOrNull(r.unit),
      where: textOrNull(r.where),
    };
    if (r.allDay === true) event.allDay = true;
    out.push(event);
  }
  return out;
}
