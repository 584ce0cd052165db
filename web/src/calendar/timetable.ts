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
import { parseCalendar, type CalendarEvent } from './ics';

export interface TimetableSource {
  kind: 'subscription' | 'file';
  label: string;
  url?: string;
  importedAt: string;
}

export interface Timetable {
  events: CalendarEvent[];
  source: TimetableSource;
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

function eventsOf(text: string): CalendarEvent[] {
  let events: CalendarEvent[];
  try {
    events = parseCalendar(text);
  } catch (error) {
    throw error instanceof CalendarError ? error : new CalendarError(reasonText(error));
  }
  if (events.length === 0) throw new CalendarError(NO_EVENTS);
  return events;
}

/** Fetches and parses a subscription link; the record keeps the link as typed. */
export async function subscribe(link: string, label: string = DEFAULT_LABEL): Promise<Timetable> {
  const { ics, fetchedAt } = await fetchCalendar(link);
  return { events: eventsOf(ics), source: { kind: 'subscription', label, url: link.trim(), importedAt: fetchedAt } };
}

/** A timetable from a file's text. */
export function fromFile(text: string, label: string, importedAt: string = new Date(calendarEnv().now()).toISOString()): Timetable {
  return { events: eventsOf(text), source: { kind: 'file', label, importedAt } };
}

/** A stored timetable record, or null when the value is not one. */
export function readTimetable(value: unknown): Timetable | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as { events?: unknown; source?: unknown };
  if (!Array.isArray(record.events) || typeof record.source !== 'object' || record.source === null) return null;
  const source = record.source as Record<string, unknown>;
  if ((source.kind !== 'subscription' && source.kind !== 'file') || typeof source.label !== 'string') return null;
  const events = record.events.filter(
    (e): e is CalendarEvent =>
      typeof e === 'object' && e !== null && typeof (e as CalendarEvent).uid === 'string' &&
      typeof (e as CalendarEvent).start === 'string' && typeof (e as CalendarEvent).end === 'string' &&
      typeof (e as CalendarEvent).title === 'string',
  );
  return {
    events,
    source: {
      kind: source.kind,
      label: source.label,
      ...(typeof source.url === 'string' ? { url: source.url } : {}),
      importedAt: typeof source.importedAt === 'string' ? source.importedAt : '',
    },
  };
}
