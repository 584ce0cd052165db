// The class timetable: a calendar fetched through the native feed fetch (which
// asks the student before a new server is contacted) or read from a file,
// parsed into the timetable record the study data store keeps.
import { calendarEnv } from './env';
import {
  BAD_LINK,
  CalendarError,
  DEFAULT_LABEL,
  DESKTOP_ONLY,
  LINK_NOT_A_CALENDAR,
  NO_EVENTS,
  UNREACHABLE,
  reasonText,
} from './errors';
import { ClassList } from './classes';
import { MAX_EVENTS } from './ics';
import { readCalendarOffThread, type ReadClasses } from './readOffThread';
import { readSource, storedEvents, type TimetableSource } from './timetableFile';
import { currentZone } from './wallClock';

export type { TimetableSource } from './timetableFile';

export interface Timetable {
  /** The classes by start; a page asks for the dates it draws. */
  events: ClassList;
  source: TimetableSource;
  /** Occurrences past the parser's bound, left out (the latest ones); absent when none were. */
  dropped?: number;
  /** The calendar text the classes were read from, which is what is kept; absent for one kept as events. */
  calendar?: string;
  /**
   * The time zone the calendar text was read in, whose clock its local times
   * are read on again; absent when the engine named none (this machine's).
   */
  zone?: string;
}

/** What the student is told when a calendar was too large to keep whole; null when it was kept whole. */
export function droppedNote(record: Pick<Timetable, 'events' | 'dropped'>): string | null {
  if (!record.dropped || record.dropped <= 0) return null;
  const last = record.events.at(record.events.length - 1);
  const until = last ? new Date(last.start).toLocaleDateString('en-AU', { day: 'numeric', month: 'short', year: 'numeric' }) : null;
  const kept = record.events.length.toLocaleString('en-AU');
  const total = (record.events.length + record.dropped).toLocaleString('en-AU');
  return `This calendar is too large to keep whole: Tessel kept its ${kept} earliest events of ${total}${until ? `, up to ${until}` : ''}.`;
}

/** An https link, "webcal://" read as "https://"; null for anything else. */
export function httpsLink(link: string): string | null {
  const trimmed = link.trim();
  const https = /^webcal:\/\//i.test(trimmed) ? `https://${trimmed.slice('webcal://'.length)}` : trimmed;
  return https.startsWith('https://') && https.length > 'https://'.length ? https : null;
}

/** The calendar text behind a link, with the time it was read. */
export async function fetchCalendar(link: string): Promise<{ ics: string; fetchedAt: string }> {
  const env = calendarEnv();
  if (!env.isDesktop()) throw new CalendarError(DESKTOP_ONLY);
  const url = httpsLink(link);
  if (!url) throw new CalendarError(BAD_LINK);
  let reply;
  try {
    reply = await env.icsFetch(url);
  } catch (reason) {
    const text = reason === undefined || reason === null ? '' : reasonText(reason);
    throw new CalendarError(text.trim() === '' ? UNREACHABLE : text);
  }
  const ics = reply && typeof reply.text === 'string' ? reply.text : '';
  if (!ics.includes('BEGIN:VCALENDAR')) throw new CalendarError(LINK_NOT_A_CALENDAR);
  return { ics, fetchedAt: new Date(env.now()).toISOString() };
}

/** The timetable's classes, read off the page's thread on this machine's clock, with the text they came from and the zone. */
async function eventsOf(text: string): Promise<Pick<Timetable, 'events' | 'dropped' | 'calendar' | 'zone'>> {
  const zone = currentZone();
  let parsed: ReadClasses;
  try {
    parsed = await readCalendarOffThread(text, MAX_EVENTS);
  } catch (error) {
    throw error instanceof CalendarError ? error : new CalendarError(reasonText(error));
  }
  if (parsed.classes.length === 0) throw new CalendarError(NO_EVENTS);
  return { events: parsed.classes, ...(parsed.dropped > 0 ? { dropped: parsed.dropped } : {}), calendar: text, ...(zone ? { zone } : {}) };
}

/**
 * The same timetable read again from the same text: a refresh that changes
 * nothing. Read in another zone than now, the same text gives other instants.
 */
export function sameCalendar(record: Timetable | null, text: string): boolean {
  if (record?.calendar === undefined || record.calendar !== text) return false;
  // Without a zone it was read on this machine's clock, as it would be now.
  return record.zone === undefined || record.zone === currentZone();
}

/** Fetches and parses a subscription link; the record keeps the link as typed. */
export async function subscribe(link: string, label: string = DEFAULT_LABEL): Promise<Timetable> {
  const { ics, fetchedAt } = await fetchCalendar(link);
  return { ...(await eventsOf(ics)), source: { kind: 'subscription', label, url: link.trim(), importedAt: fetchedAt } };
}

/** A subscription read again, and whether its classes changed. */
export interface Refreshed {
  record: Timetable;
  /** False when the calendar came back as it was: only the fetch time is new, and nothing needs keeping again. */
  changed: boolean;
}

/**
 * A subscription read again. A calendar that has not changed is not read
 * again: the record keeps its classes and takes the fetch time.
 */
export async function refreshSubscription(record: Timetable): Promise<Refreshed> {
  const link = record.source.url ?? '';
  const { ics, fetchedAt } = await fetchCalendar(link);
  if (sameCalendar(record, ics)) return { record: { ...record, source: { ...record.source, importedAt: fetchedAt } }, changed: false };
  return {
    record: { ...(await eventsOf(ics)), source: { kind: 'subscription', label: record.source.label, url: link.trim(), importedAt: fetchedAt } },
    changed: true,
  };
}

/** A timetable from a file's text, read off the page's thread. */
export async function readTimetableFile(text: string, label: string, importedAt: string = new Date(calendarEnv().now()).toISOString()): Promise<Timetable> {
  return { ...(await eventsOf(text)), source: { kind: 'file', label, importedAt } };
}

/** A timetable record kept as plain events (by an older version), or null when the value is not one. */
export function readTimetable(value: unknown): Timetable | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as { events?: unknown; source?: unknown; dropped?: unknown };
  const source = readSource(record.source);
  if (!Array.isArray(record.events) || !source) return null;
  const { dropped } = record;
  return {
    events: ClassList.of(storedEvents(record.events)),
    ...(typeof dropped === 'number' && Number.isInteger(dropped) && dropped > 0 ? { dropped } : {}),
    source,
  };
}
