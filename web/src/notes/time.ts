// Stamps of the notes layer are written in the university's time zone, not
// the machine's, so notes made on a laptop abroad still file under the day
// the university was living.
export const UNIVERSITY_TIME_ZONE = 'Australia/Sydney';
/** The city whose clock the university's zone is. */
export const UNIVERSITY_CITY = 'Sydney';

function parts(ms: number): Record<string, string> {
  const format = new Intl.DateTimeFormat('en-GB', {
    timeZone: UNIVERSITY_TIME_ZONE,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
  const out: Record<string, string> = {};
  for (const p of format.formatToParts(new Date(ms))) out[p.type] = p.value;
  return out;
}

/** "YYYY-MM-DD" in the university time zone. */
export function dateStamp(ms: number): string {
  const p = parts(ms);
  return `${p.year}-${p.month}-${p.day}`;
}

/** "YYYY-MM-DD HH:MM" (24-hour clock) in the university time zone. */
export function minuteStamp(ms: number): string {
  const p = parts(ms);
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
