// The calendar parser: iCalendar text from a timetable export, a subscription
// or the Canvas feed, turned into plain events with a unit code and a cleaned
// title. The text comes from the network, so every step is one pass over it,
// nothing recurses, and a repeating event makes a bounded number of
// occurrences. Times are this machine's: a TZID parameter is not consulted,
// because timetables are read where the student lives.
import { CalendarError, NOT_A_CALENDAR } from './errors';

export interface CalendarEvent {
  uid: string;
  /** ISO 8601, UTC form. */
  start: string;
  end: string;
  title: string;
  unit: string | null;
  where: string | null;
  allDay?: true;
}

/** The most occurrences one repeating event makes. */
export const MAX_OCCURRENCES = 500;
/**
 * The most occurrences one calendar keeps. A real feed holds some tens of
 * thousands even at the fetch cap; this bound only stops a broken or hostile
 * calendar (every one of its events repeating 500 times) from asking for tens
 * of millions. When it bites, the earliest occurrences are kept, chosen after
 * all of them are known rather than in file order, and the count left out is
 * reported so the student is told.
 */
export const MAX_EVENTS = 1_000_000;

/** A parsed calendar: its events sorted by start, and how many were left out. */
export interface ParsedCalendar {
  events: CalendarEvent[];
  dropped: number;
}

const UNIT_CODE = /\b[A-Z]{4}\d{4}\b/;
const DAY_CODES = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

interface Property {
  params: Map<string, string>;
  value: string;
}

type Component = Map<string, Property[]>;

// ---------------------------------------------------------------- lines

/** Unfolded content lines. */
export function contentLines(text: string): string[] {
  return text.replace(/\r\n?/g, '\n').replace(/\n[ \t]/g, '').split('\n');
}

/**
 * One content line as name, parameters and value; null when it has no value.
 * A quoted parameter value may hold ";", ":" and ",": the value starts after
 * the first colon outside quotes.
 */
export function readProperty(line: string): { name: string; params: Map<string, string>; value: string } | null {
  let i = 0;
  const n = line.length;
  while (i < n && line[i] !== ';' && line[i] !== ':') i += 1;
  if (i >= n) return null;
  const name = line.slice(0, i).trim().toUpperCase();
  const params = new Map<string, string>();
  while (i < n && line[i] === ';') {
    i += 1;
    const keyStart = i;
    while (i < n && line[i] !== '=' && line[i] !== ';' && line[i] !== ':') i += 1;
    const key = line.slice(keyStart, i).trim().toUpperCase();
    let value = '';
    if (i < n && line[i] === '=') {
      i += 1;
      const parts: string[] = [];
      let from = i;
      while (i < n && line[i] !== ';' && line[i] !== ':') {
        if (line[i] === '"') {
          parts.push(line.slice(from, i));
          const close = line.indexOf('"', i + 1);
          if (close < 0) return null;
          parts.push(line.slice(i + 1, close));
          i = close + 1;
          from = i;
        } else {
          i += 1;
        }
      }
      parts.push(line.slice(from, i));
      value = parts.join('');
    }
    if (key !== '' && !params.has(key)) params.set(key, value);
  }
  if (i >= n || line[i] !== ':') return null;
  return { name, params, value: line.slice(i + 1) };
}

const ESCAPES: Record<string, string> = { n: '\n', N: '\n', ',': ',', ';': ';', '\\': '\\' };

export function unescapeText(value: string): string {
  return value.replace(/\\([nN,;\\])/g, (_, c: string) => ESCAPES[c]);
}

/** The VEVENT components of a calendar, each property name mapping to its values in order. */
function events(text: string): Component[] {
  const out: Component[] = [];
  let current: Component | null = null;
  let nested = 0;
  for (const raw of contentLines(text)) {
    const line = raw.trim();
    if (line === '') continue;
    const upper = line.length <= 256 ? line.toUpperCase() : '';
    if (!current) {
      if (upper === 'BEGIN:VEVENT') {
        current = new Map();
        nested = 0;
      }
      continue;
    }
    if (upper.startsWith('BEGIN:')) {
      nested += 1;
      continue;
    }
    if (upper.startsWith('END:')) {
      if (nested > 0) nested -= 1;
      else {
        if (upper === 'END:VEVENT') out.push(current);
        current = null;
      }
      continue;
    }
    if (nested > 0) continue;
    const property = readProperty(raw);
    if (!property || property.name === '') continue;
    const list = current.get(property.name);
    const entry = { params: property.params, value: property.value };
    if (list) list.push(entry);
    else current.set(property.name, [entry]);
  }
  // An event the text never ends (a truncated file) is left out.
  return out;
}

// ---------------------------------------------------------------- values

export interface CalendarDate {
  time: number;
  allDay: boolean;
}

/**
 * YYYYMMDD, optionally with THHMM[SS][Z]: with Z a UTC time, with a time and
 * no Z this machine's local time, without a time local midnight (all-day).
 */
export function readDate(value: string): CalendarDate | null {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?$/.exec(value.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [h, mi, s] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return null;
  const date = m[7] ? new Date(Date.UTC(y, mo - 1, d, h, mi, s)) : new Date(y, mo - 1, d, h, mi, s);
  const time = date.getTime();
  if (!Number.isFinite(time)) return null;
  // 31 February and the like roll over into another day: not a date.
  const day = m[7] ? date.getUTCDate() : date.getDate();
  if (day !== d) return null;
  return { time, allDay: m[4] === undefined };
}

/** P[nW][nD][T[nH][nM][nS]] in milliseconds; null for anything else. */
export function readDuration(value: string): number | null {
  const m = /^P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/.exec(value.trim());
  if (!m || m.slice(1).every((part) => part === undefined)) return null;
  const [w, d, h, mi, s] = m.slice(1).map((part) => Number(part ?? 0));
  const ms = ((((w * 7 + d) * 24 + h) * 60 + mi) * 60 + s) * 1000;
  return Number.isFinite(ms) ? ms : null;
}

function first(event: Component, name: string): Property | undefined {
  return event.get(name)?.[0];
}

function dateOf(event: Component, name: string): CalendarDate | null {
  const p = first(event, name);
  return p ? readDate(p.value) : null;
}

function textOf(event: Component, name: string): string | null {
  const p = first(event, name);
  return p ? unescapeText(p.value) : null;
}

// ---------------------------------------------------------------- repetition

function localAt(base: Date, dayOffset: number, timeOf: Date): number {
  return new Date(
    base.getFullYear(),
    base.getMonth(),
    base.getDate() + dayOffset,
    timeOf.getHours(),
    timeOf.getMinutes(),
    timeOf.getSeconds(),
    timeOf.getMilliseconds(),
  ).getTime();
}

function ruleParts(rule: string): Map<string, string> {
  const parts = new Map<string, string>();
  for (const pair of rule.split(';')) {
    const eq = pair.indexOf('=');
    if (eq <= 0) continue;
    const key = pair.slice(0, eq).trim().toUpperCase();
    if (!parts.has(key)) parts.set(key, pair.slice(eq + 1).trim());
  }
  return parts;
}

function positiveInteger(value: string | undefined): number | null {
  if (value === undefined || !/^\d{1,9}$/.test(value)) return null;
  const n = Number(value);
  return n >= 1 ? n : null;
}

/** Days from one local date to another, whatever daylight saving does between them. */
function daysBetween(from: Date, to: Date): number {
  return Math.round((Date.UTC(to.getFullYear(), to.getMonth(), to.getDate()) - Date.UTC(from.getFullYear(), from.getMonth(), from.getDate())) / 86_400_000);
}

/** The start times of a repeating event and how many more it makes past `stopAt`. */
export interface Repetition {
  times: number[];
  /** Occurrences at or after `stopAt`, counted without being made. */
  rest: number;
}

/**
 * The start times of a repeating event, at most `limit` of them, before any
 * exclusions (an occurrence's index stays its place in this list). Each keeps
 * the start's local time of day. A weekly rule without usable days repeats on
 * the start's week day, and stepping stops once a week begins after the end,
 * so every rule ends. Occurrences from `stopAt` on are not made, only
 * counted from their day numbers, so a caller that keeps only the earliest
 * occurrences of a calendar does work in proportion to what it keeps.
 */
export function repeatUntil(start: number, rule: string, limit = MAX_OCCURRENCES, stopAt = Infinity): Repetition {
  const parts = ruleParts(rule);
  const interval = positiveInteger(parts.get('INTERVAL')) ?? 1;
  const count = positiveInteger(parts.get('COUNT'));
  const startDate = new Date(start);
  const max = Math.min(limit, count ?? limit);
  let until = new Date(startDate.getFullYear() + 1, startDate.getMonth(), startDate.getDate()).getTime();
  const untilValue = parts.get('UNTIL');
  if (untilValue !== undefined) {
    const read = readDate(untilValue);
    // A date without a time names a whole day: its classes are still in.
    if (read) until = read.allDay ? new Date(read.time).setHours(23, 59, 59, 999) : read.time;
  }
  const out: number[] = [];
  // The last day offset from the start whose occurrence is not after the end.
  const lastDay = () => {
    const end = new Date(until);
    let days = daysBetween(startDate, end);
    if (localAt(startDate, days, startDate) > until) days -= 1;
    return days;
  };
  let rest = 0;
  const freq = (parts.get('FREQ') ?? '').toUpperCase();
  if (freq === 'WEEKLY') {
    const days = new Set<number>();
    for (const code of (parts.get('BYDAY') ?? '').split(',')) {
      const day = DAY_CODES.indexOf(code.trim().slice(-2).toUpperCase());
      if (day >= 0) days.add(day);
    }
    if (days.size === 0) days.add(startDate.getDay());
    const order = [...days].sort((a, b) => a - b);
    const sunday = -startDate.getDay();
    let counting = -1;
    weeks: for (let week = 0; out.length + rest < max; week += interval) {
      if (counting < 0) {
        const weekStart = localAt(startDate, sunday + week * 7, startDate);
        if (!Number.isFinite(weekStart) || weekStart > until) break;
      } else if (sunday + week * 7 > counting) break;
      for (const day of order) {
        const offset = sunday + week * 7 + day;
        if (offset < 0) continue;
        if (counting >= 0) {
          if (offset > counting) break weeks;
          rest += 1;
        } else {
          const at = localAt(startDate, offset, startDate);
          if (at < start) continue;
          if (!Number.isFinite(at) || at > until) break weeks;
          if (at >= stopAt) {
            counting = lastDay();
            rest += 1;
          } else out.push(at);
        }
        if (out.length + rest >= max) break weeks;
      }
    }
  } else if (freq === 'DAILY') {
    for (let step = 0; out.length < max; step += interval) {
      const at = localAt(startDate, step, startDate);
      if (!Number.isFinite(at) || at > until) break;
      if (at >= stopAt) {
        const steps = Math.floor((lastDay() - step) / interval) + 1;
        rest = Math.max(0, Math.min(steps, max - out.length));
        break;
      }
      out.push(at);
    }
  } else if (start >= stopAt) {
    rest = 1;
  } else {
    out.push(start);
  }
  return { times: out, rest };
}

/** The start times of a repeating event, at most `limit` of them (see repeatUntil). */
export function repeat(start: number, rule: string, limit = MAX_OCCURRENCES): number[] {
  return repeatUntil(start, rule, limit).times;
}

// ---------------------------------------------------------------- titles

/** The first unit code in a text, as a whole word; null without one. */
export function unitCodeOf(text: string | null): string | null {
  return text ? (UNIT_CODE.exec(text)?.[0] ?? null) : null;
}

/** "ABCD1234-S1C-ND-CC Lecture/01" → "Lecture". */
export function cleanTitle(title: string): string {
  const cleaned = title
    .replace(/\b[A-Z]{4}\d{4}\b[A-Za-z0-9_-]*/, '')
    .replace(/\/[0-9 ]*$/, '')
    .replace(/^[ \-:|]+/, '')
    .trim();
  return cleaned === '' ? title : cleaned;
}

// ---------------------------------------------------------------- parse

const iso = (time: number) => new Date(time).toISOString();

/**
 * The earliest `keep` occurrences of many, by start and then file order, held
 * in flat arrays: memory stays a few times `keep` however many are offered,
 * and each offer costs constant time on average.
 */
class EarliestOccurrences {
  private times = new Float64Array(1024);
  private owners = new Uint32Array(1024);
  private indexes = new Uint32Array(1024);
  size = 0;
  dropped = 0;
  // Once the buffer has been cut, nothing starting at or after this is kept:
  // the kept ones starting then came earlier in the file.
  private ceiling = Infinity;

  constructor(private readonly keep: number) {}

  /** Nothing starting at or after this is kept any more. */
  get limit(): number {
    return this.ceiling;
  }

  offer(time: number, owner: number, index: number): void {
    if (time >= this.ceiling) {
      this.dropped += 1;
      return;
    }
    if (this.size === this.times.length) {
      if (this.size >= this.keep * 2) this.cut();
      else this.grow();
    }
    this.times[this.size] = time;
    this.owners[this.size] = owner;
    this.indexes[this.size] = index;
    this.size += 1;
  }

  /** The kept occurrences as [time, owner, index], sorted; the rest are counted as dropped. */
  sorted(): Array<[number, number, number]> {
    const all: Array<[number, number, number]> = [];
    for (let i = 0; i < this.size; i += 1) all.push([this.times[i], this.owners[i], this.indexes[i]]);
    all.sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]);
    if (all.length > this.keep) {
      this.dropped += all.length - this.keep;
      all.length = this.keep;
    }
    return all;
  }

  private grow(): void {
    const size = Math.min(this.times.length * 2, this.keep * 2);
    const times = new Float64Array(size);
    const owners = new Uint32Array(size);
    const indexes = new Uint32Array(size);
    times.set(this.times);
    owners.set(this.owners);
    indexes.set(this.indexes);
    this.times = times;
    this.owners = owners;
    this.indexes = indexes;
  }

  private before(i: number, j: number): boolean {
    const t = this.times;
    if (t[i] !== t[j]) return t[i] < t[j];
    if (this.owners[i] !== this.owners[j]) return this.owners[i] < this.owners[j];
    return this.indexes[i] < this.indexes[j];
  }

  private swap(i: number, j: number): void {
    for (const a of [this.times, this.owners, this.indexes] as const) {
      const x = a[i];
      a[i] = a[j];
      a[j] = x;
    }
  }

  // Keeps the `keep` earliest (an in-place selection, linear on average) and
  // lowers the ceiling to the latest of them.
  private cut(): void {
    const k = this.keep - 1;
    let lo = 0;
    let hi = this.size - 1;
    while (lo < hi) {
      const mid = lo + ((hi - lo) >> 1);
      // Median of three as the pivot, moved to hi.
      if (this.before(mid, lo)) this.swap(mid, lo);
      if (this.before(hi, lo)) this.swap(hi, lo);
      if (this.before(mid, hi)) this.swap(mid, hi);
      let store = lo;
      for (let i = lo; i < hi; i += 1) {
        if (this.before(i, hi)) {
          this.swap(i, store);
          store += 1;
        }
      }
      this.swap(store, hi);
      if (store === k) break;
      if (store < k) lo = store + 1;
      else hi = store - 1;
    }
    let latest = 0;
    for (let i = 1; i < this.keep; i += 1) if (this.before(latest, i)) latest = i;
    this.ceiling = this.times[latest];
    this.dropped += this.size - this.keep;
    this.size = this.keep;
  }
}

interface Occurring {
  uid: string;
  recurrence: boolean;
  length: number;
  title: string;
  unit: string | null;
  where: string | null;
  allDay: boolean;
}

/** The events of a calendar text, sorted by start. */
export function parseCalendar(text: string): CalendarEvent[] {
  return readCalendar(text).events;
}

/**
 * The events of a calendar text, sorted by start, with the number left out
 * when the calendar holds more than MAX_EVENTS occurrences.
 */
export function readCalendar(text: string, keep: number = MAX_EVENTS): ParsedCalendar {
  if (!text.includes('BEGIN:VCALENDAR')) throw new CalendarError(NOT_A_CALENDAR);
  const all = events(text);

  const overridden = new Set<string>();
  for (const event of all) {
    const uid = textOf(event, 'UID');
    const recurrence = dateOf(event, 'RECURRENCE-ID');
    if (uid && recurrence) overridden.add(`${uid}\u0000${recurrence.time}`);
  }

  const owners: Occurring[] = [];
  const kept = new EarliestOccurrences(Math.max(1, keep));
  for (const event of all) {
    if ((first(event, 'STATUS')?.value ?? '').trim().toUpperCase() === 'CANCELLED') continue;
    const startProp = first(event, 'DTSTART');
    const start = startProp ? readDate(startProp.value) : null;
    if (!startProp || !start) continue;
    const summary = textOf(event, 'SUMMARY');
    const titleText = summary || 'Untitled';
    let end = dateOf(event, 'DTEND')?.time ?? null;
    if (end === null || end < start.time) {
      const duration = first(event, 'DURATION');
      const ms = duration ? readDuration(duration.value) : null;
      if (ms !== null) end = start.time + ms;
      else end = start.allDay ? new Date(start.time).setDate(new Date(start.time).getDate() + 1) : start.time + 3_600_000;
    }
    const uidText = textOf(event, 'UID');
    const recurrence = dateOf(event, 'RECURRENCE-ID');
    const rule = first(event, 'RRULE');
    const description = textOf(event, 'DESCRIPTION');
    const unit = unitCodeOf(summary) ?? unitCodeOf(description);
    const owner = owners.length;
    owners.push({
      uid: uidText || `${summary ?? ''}-${startProp.value}`,
      recurrence: Boolean(recurrence),
      length: end - start.time,
      title: unit ? cleanTitle(titleText) : titleText,
      unit,
      where: textOf(event, 'LOCATION') || null,
      allDay: start.allDay,
    });

    if (rule && !recurrence) {
      const excluded = new Set<number>();
      for (const p of event.get('EXDATE') ?? []) {
        for (const value of p.value.split(',')) {
          const read = readDate(value);
          if (read) excluded.add(read.time);
        }
      }
      // What starts past the kept ones is only counted: a rule stops being
      // stepped through once the calendar holds enough earlier occurrences.
      // Its excluded or moved ones among them count as left out too.
      const { times, rest } = repeatUntil(start.time, rule.value, MAX_OCCURRENCES, kept.limit);
      kept.dropped += rest;
      times.forEach((at, index) => {
        if (excluded.has(at)) return;
        if (uidText && overridden.has(`${uidText}\u0000${at}`)) return;
        kept.offer(at, owner, index);
      });
    } else {
      kept.offer(start.time, owner, 0);
    }
  }

  const out = kept.sorted().map(([at, owner, index]) => {
    const o = owners[owner];
    const made: CalendarEvent = { uid: `${o.uid}#${o.recurrence ? 'r' : ''}${index}`, start: iso(at), end: iso(at + o.length), title: o.title, unit: o.unit, where: o.where };
    if (o.allDay) made.allDay = true;
    return made;
  });
  return { events: out, dropped: kept.dropped };
}
