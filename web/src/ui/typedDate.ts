// A date and time typed as text, in the order the student's locale writes
// dates ("31/12/2026 14:30" in en-AU, "12/31/2026 14:30" in en-US). The
// browser's own date-and-time box draws its format as grey digits while empty
// and lets keys go to its calendar, so a plain text field stands in for it.

export type DatePart = 'day' | 'month' | 'year';

export interface DateShape {
  order: readonly DatePart[];
  separator: string;
}

const shapes = new Map<string, DateShape>();

/** The order and separator of the locale's short numeric dates. */
export function dateShape(locale: string): DateShape {
  const known = shapes.get(locale);
  if (known) return known;
  let shape: DateShape = { order: ['day', 'month', 'year'], separator: '/' };
  try {
    const parts = new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric' }).formatToParts(new Date(2026, 11, 31));
    const order = parts.filter((p) => p.type === 'day' || p.type === 'month' || p.type === 'year').map((p) => p.type as DatePart);
    const literal = parts.find((p) => p.type === 'literal')?.value.trim();
    if (order.length === 3) shape = { order, separator: literal || '/' };
  } catch {
    // an unknown locale keeps day first
  }
  shapes.set(locale, shape);
  return shape;
}

/** The student's locale as the page knows it. */
export function studentLocale(): string {
  return (typeof navigator !== 'undefined' && navigator.language) || 'en-AU';
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The format as words, for an empty field: "dd/mm/yyyy hh:mm". */
export function typedPattern(locale: string): string {
  const { order, separator } = dateShape(locale);
  const word = { day: 'dd', month: 'mm', year: 'yyyy' } as const;
  return `${order.map((p) => word[p]).join(separator)} hh:mm`;
}

/** A local time as the field shows it: the locale's date order and a 24-hour clock. */
export function formatTyped(date: Date, locale: string): string {
  const { order, separator } = dateShape(locale);
  const value = { day: pad(date.getDate()), month: pad(date.getMonth() + 1), year: String(date.getFullYear()) };
  return `${order.map((p) => value[p]).join(separator)} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export type Typed = { kind: 'empty' } | { kind: 'date'; date: Date } | { kind: 'invalid' };

const ISO = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T\s,]+(.*))?$/;
const NUMERIC = /^(\d{1,4})\s*[./\- ]\s*(\d{1,2})\s*[./\- ]\s*(\d{1,4})(?:(?:\s*,\s*|\s+|\s*T\s*)(?:at\s+)?(.*))?$/i;
const CLOCK = /^(\d{1,2})(?:\s*[:.]\s*(\d{2}))?\s*(am|pm|a\.m\.|p\.m\.)?$/i;

function clock(text: string): { hour: number; minute: number } | null {
  const m = CLOCK.exec(text.trim());
  if (!m) return null;
  let hour = Number(m[1]);
  const minute = m[2] === undefined ? 0 : Number(m[2]);
  const half = m[3]?.toLowerCase().replace(/\./g, '');
  // A bare hour needs "am" or "pm" to read as a time.
  if (m[2] === undefined && !half) return null;
  if (half) {
    if (hour < 1 || hour > 12) return null;
    hour = (hour % 12) + (half === 'pm' ? 12 : 0);
  }
  if (hour > 23 || minute > 59) return null;
  return { hour, minute };
}

function build(year: number, month: number, day: number, time: string | undefined): Typed {
  if (time === undefined || time.trim() === '') return { kind: 'invalid' };
  const at = clock(time);
  if (!at) return { kind: 'invalid' };
  if (year < 100) year += 2000;
  if (year < 1000 || month < 1 || month > 12 || day < 1) return { kind: 'invalid' };
  const date = new Date(year, month - 1, day, at.hour, at.minute);
  // 31/02 rolls into March: not a date.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return { kind: 'invalid' };
  return { kind: 'date', date };
}

/**
 * Reads a typed date and time in the locale's order ("31/12/2026 14:30",
 * "31.12.26, 2:30 pm"); a year-first ISO date ("2026-12-31 14:30") reads in
 * any locale. A date needs its time: a deadline without one is not a deadline.
 */
export function readTyped(text: string, locale: string): Typed {
  const t = text.trim();
  if (t === '') return { kind: 'empty' };
  const iso = ISO.exec(t);
  if (iso) return build(Number(iso[1]), Number(iso[2]), Number(iso[3]), iso[4]);
  const m = NUMERIC.exec(t);
  if (!m) return { kind: 'invalid' };
  const { order } = dateShape(locale);
  const got: Record<DatePart, number> = { day: 0, month: 0, year: 0 };
  order.forEach((part, i) => {
    got[part] = Number(m[i + 1]);
  });
  return build(got.year, got.month, got.day, m[4]);
}
