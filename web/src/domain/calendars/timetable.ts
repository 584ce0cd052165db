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
import { MAX_EVENTS, type CalendarEvent, type ParsedCalendar } from './ics';
import { readCalendarOffThread } from './readOffThread';

export interface TimetableSource {
  kind: 'subscription' | 'file';
  label: string;
  url?: string;
  importedAt: string;
}

export interface Timetable {
  events: CalendarEvent[];
  source: TimetableSource;
  /** Occurrences past the parser's bound, left out (the latest ones); absent when none were. */
  dropped?: number;
}

/** What the student is told when a calendar was too large to keep whole; null when it was kept whole. */
export function droppedNote(record: Pick<Timetable, 'events' | 'dropped'>): string | null {
  if (!record.dropped || record.dropped <= 0) return null;
  const last = record.events.at(-1);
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

/** The timetable's events, read off the page's thread. */
async function eventsOf(text: string): Promise<Pick<Timetable, 'events' | 'dropped'>> {
  let parsed: ParsedCalendar;
  try {
    parsed = await readCalendarOffThread(text, MAX_EVENTS);
  } catch (error) {
    throw error instanceof CalendarError ? error : new CalendarError(reasonText(error));
  }
  if (parsed.events.length === 0) throw new CalendarError(NO_EVENTS);
  return parsed.dropped > 0 ? { events: parsed.events, dropped: parsed.dropped } : { events: parsed.events };
}

/** Fetches and parses a subscription link; the record keeps the link as typed. */
export async function subscribe(link: string, label: string = DEFAULT_LABEL): Promise<Timetable> {
  const { ics, fetchedAt } = await fetchCalendar(link);
  return { ...(await eventsOf(ics)), source: { kind: 'subscription', label, url: link.trim(), importedAt: fetchedAt } };
}

/** A timetable from a file's text, read off the page's thread. */
export async function readTimetableFile(text: string, label: string, importedAt: string = new Date(calendarEnv().now()).toISOString()): Promise<Timetable> {
  return { ...(await eventsOf(text)), source: { kind: 'file', label, importedAt } };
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
  const dropped = (record as { dropped?: unknown }).dropped;
  return {
    events,
    ...(typeof dropped === 'number' && Number.isInteger(dropped) && dropped > 0 ? { dropped } : {}),
    source: {
      kind: source.kind,
      label: source.label,
      ...(typeof source.url === 'string' ? { url: source.url } : {}),
      importedAt: typeof source.importedAt === 'string' ? source.importedAt : '',
    },
  };
}
