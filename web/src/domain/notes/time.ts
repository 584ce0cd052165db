// Stamps of the notes layer are written in the university's time zone, not
// the machine's, so notes made on a laptop abroad still file under the day
// the university was living.
export const UNIVERSITY_TIME_ZONE = 'Australia/Sydney';
/** The city whose clock the university's zone is. */
export const UNIVERSITY_CITY = 'Sydney';

/** A moment's fields on the university's clock, zero-padded except the year; hours 00-23. */
export interface UniversityParts {
  year: string;
  month: string;
  day: string;
  hour: string;
  minute: string;
  second: string;
  /** "Thursday". */
  weekday: string;
  /** "December". */
  monthName: string;
}

const MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

// Made once: building a formatter costs far more than using one.
const UNIVERSITY_CLOCK = new Intl.DateTimeFormat('en-GB', {
  timeZone: UNIVERSITY_TIME_ZONE,
  weekday: 'long',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
});

/** The fields of a moment in the university time zone; an invalid time throws as Intl does. */
export function universityParts(at: number | Date): UniversityParts {
  const out: Record<string, string> = {};
  for (const p of UNIVERSITY_CLOCK.formatToParts(typeof at === 'number' ? new Date(at) : at)) out[p.type] = p.value;
  return {
    year: out.year,
    month: out.month,
    day: out.day,
    hour: out.hour,
    minute: out.minute,
    second: out.second,
    weekday: out.weekday,
    monthName: MONTH_NAMES[Number(out.month) - 1],
  };
}

const formats = new Map<string, Intl.DateTimeFormat>();

/** A locale's own wording of a moment, with the fields asked for, on the university's clock. */
export function universityFormat(at: number | Date, options: Omit<Intl.DateTimeFormatOptions, 'timeZone'>, locale = 'en-AU'): string {
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { ...options, timeZone: UNIVERSITY_TIME_ZONE });
    formats.set(key, format);
  }
  return format.format(typeof at === 'number' ? new Date(at) : at);
}

/** "YYYY-MM-DD" in the university time zone. */
export function dateStamp(ms: number): string {
  const p = universityParts(ms);
  return `${p.year}-${p.month}-${p.day}`;
}

/** "YYYY-MM-DD HH:MM" (24-hour clock) in the university time zone. */
export function minuteStamp(ms: number): string {
  const p = universityParts(ms);
  return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}`;
}

/** The ISO 8601 UTC form with milliseconds. */
export function timeStamp(ms: number): string {
  return new Date(ms).toISOString();
}

/** True when "YYYY-MM-DD" names a real calendar day. */
export function isValidDate(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}
