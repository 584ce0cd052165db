// The calendar parser: iCalendar text from a timetable export, a subscription
// or the Canvas feed, turned into plain events with a unit code and a cleaned
// title. The text comes from the network, so every step is one pass over it,
// nothing recurses, and a repeating event makes a bounded number of
// occurrences. Times are read on one clock, this machine's unless a kept
// timetable names the zone it was imported in: a TZID parameter is not
// consulted for a time, because timetables are read where the student lives.
// The zones a calendar names only say which clock a timetable kept without
// its zone was most likely imported on (see `namedZone`).
import type { KeptColumns } from './classes';
import { CalendarError, NOT_A_CALENDAR } from './errors';
import { knownZone, localClock, type WallClock, type WallTime } from './wallClock';

export type { KeptColumns, Series } from './classes';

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

/** Zone names a calendar gives that are tried against the engine's rules. */
const ZONE_NAMES_TRIED = 16;

/**
 * The zone a calendar's own clock times are written in, as far as it says:
 * each event's start counts for the zone its TZID names, and a start without
 * one (a floating time or a date) for the calendar's X-WR-TIMEZONE. The zone
 * most starts count for wins; on a tie X-WR-TIMEZONE, then the one named
 * first. A name the engine has no rules for (a Windows zone name, a made-up
 * one) gives way to the next; null when none is left. One pass over the text.
 */
export function namedZone(text: string): string | null {
  const counts = new Map<string, { starts: number; first: number }>();
  const count = (name: string, starts: number) => {
    const known = counts.get(name);
    if (known) known.starts += starts;
    else counts.set(name, { starts, first: counts.size });
  };
  let calendarZone: string | null = null;
  let floating = 0;
  // Components open around the line: 0 at the calendar's own level; inside
  // an event, its own properties are one deeper than the calendar's.
  let depth = 0;
  let inEvent = false;
  let seenStart = false;
  for (const raw of contentLines(text)) {
    const line = raw.trim();
    // Only lines that begin with B, E, D or X matter: the rest are not looked at twice.
    const letter = line.charCodeAt(0) | 0x20;
    if (letter === 0x62 || letter === 0x65) {
      const head = line.length <= 256 ? line.toUpperCase() : '';
      if (head.startsWith('BEGIN:')) {
        depth += 1;
        if (head === 'BEGIN:VEVENT' && depth === 2) {
          inEvent = true;
          seenStart = false;
        }
        continue;
      }
      if (head.startsWith('END:')) {
        if (depth === 2 && inEvent) inEvent = false;
        if (depth > 0) depth -= 1;
        continue;
      }
    }
    if (letter !== 0x64 && letter !== 0x78) continue;
    const upper = line.slice(0, 16).toUpperCase();
    if (depth === 1 && upper.startsWith('X-WR-TIMEZONE')) {
      const property = readProperty(raw);
      if (property?.name === 'X-WR-TIMEZONE' && calendarZone === null) calendarZone = property.value.trim();
      continue;
    }
    if (!inEvent || depth !== 2 || seenStart || !upper.startsWith('DTSTART')) continue;
    const property = readProperty(raw);
    if (property?.name !== 'DTSTART') continue;
    seenStart = true;
    const value = property.value.trim();
    // A UTC time is on no one's clock.
    if (value.toUpperCase().endsWith('Z')) continue;
    const zone = property.params.get('TZID')?.trim();
    if (zone) count(zone, 1);
    else floating += 1;
  }
  if (calendarZone) count(calendarZone, floating);
  const ranked = [...counts].sort(([a, x], [b, y]) => y.starts - x.starts || (a === calendarZone ? -1 : b === calendarZone ? 1 : x.first - y.first));
  // A calendar names a zone or two; past a few unknown names it is not telling.
  for (const [name] of ranked.slice(0, ZONE_NAMES_TRIED)) {
    const zone = knownZone(name);
    if (zone) return zone;
  }
  return null;
}

// ---------------------------------------------------------------- values

export interface CalendarDate {
  time: number;
  allDay: boolean;
}

/**
 * YYYYMMDD, optionally with THHMM[SS][Z]: with Z a UTC time, with a time and
 * no Z a time on the clock (this machine's unless given), without a time
 * midnight on it (all-day).
 */
export function readDate(value: string, clock: WallClock = localClock): CalendarDate | null {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?$/.exec(value.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [h, mi, s] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return null;
  const time = m[7] ? Date.UTC(y, mo - 1, d, h, mi, s) : clock.time(y, mo - 1, d, h, mi, s);
  if (!Number.isFinite(time)) return null;
  // 31 February and the like roll over into another day: not a date.
  const day = m[7] ? new Date(time).getUTCDate() : clock.read(time).date;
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

function dateOf(event: Component, name: string, clock: WallClock): CalendarDate | null {
  const p = first(event, name);
  return p ? readDate(p.value, clock) : null;
}

function textOf(event: Component, name: string): string | null {
  const p = first(event, name);
  return p ? unescapeText(p.value) : null;
}

// ---------------------------------------------------------------- repetition

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

/**
 * Local times on calendar days. Making a time from local fields asks the
 * time-zone rules every time, and a calendar at its bound makes a million of
 * them on a few hundred days, so each day's distance from UTC is looked up
 * once and the time of day added to it. A day whose clock changes (or one the
 * engine reads with a two-digit year) is made from its fields as before, so
 * every answer is the one the clock's own `time(year, month, day, ...)`
 * gives. One of these serves one reading: a zone change between readings is
 * never missed.
 */
export class LocalDays {
  readonly #shifts = new Map<number, number>();
  readonly clock: WallClock;

  constructor(clock: WallClock = localClock) {
    this.clock = clock;
  }

  /** The local time of day `h:mi:s.ms` on the day whose UTC midnight of the same date is `dayKey`. */
  at(dayKey: number, h: number, mi: number, s: number, ms: number): number {
    let shift = this.#shifts.get(dayKey);
    if (shift === undefined) {
      shift = steadyShift(dayKey, this.clock);
      this.#shifts.set(dayKey, shift);
    }
    if (Number.isNaN(shift)) {
      const day = new Date(dayKey);
      return this.clock.time(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate(), h, mi, s, ms);
    }
    return dayKey + ((h * 60 + mi) * 60 + s) * 1000 + ms - shift;
  }
}

/** How far the day's local clock is ahead of UTC, when that holds all day; NaN otherwise. */
function steadyShift(dayKey: number, clock: WallClock): number {
  const day = new Date(dayKey);
  const year = day.getUTCFullYear();
  if (!Number.isFinite(year) || year < 100) return NaN;
  const month = day.getUTCMonth();
  const date = day.getUTCDate();
  const start = dayKey - clock.time(year, month, date);
  const noon = dayKey + 12 * HOUR_MS - clock.time(year, month, date, 12);
  const end = dayKey + DAY_MS - clock.time(year, month, date + 1);
  return start === noon && noon === end ? start : NaN;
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
function daysBetween(from: WallTime, to: WallTime): number {
  return Math.round((Date.UTC(to.year, to.month, to.date) - Date.UTC(from.year, from.month, from.date)) / 86_400_000);
}

/**
 * What a repeating rule allows from its start, read once for every way of
 * making its occurrences. Days are counted as offsets from the start's day,
 * and every occurrence keeps the start's local time of day.
 */
export interface RuleBounds {
  /** null for a rule that neither repeats daily nor weekly: the event happens once. */
  freq: 'DAILY' | 'WEEKLY' | null;
  interval: number;
  /** The most occurrences: the rule's count within the caller's limit. */
  max: number;
  /** The latest an occurrence may start: the rule's end, else a year after the start. */
  until: number;
  /** The last day offset whose occurrence is not after `until`. */
  lastDay: number;
  /** A weekly rule's week days (0 is Sunday) in order, the start's own when it names none usable; empty otherwise. */
  weekDays: number[];
  /** The day offset of the Sunday that begins the start's week. */
  sunday: number;
  /** The start's local time of day, `offset` days after the start. */
  dayAt(offset: number): number;
}

export function ruleBounds(start: number, rule: string, limit = MAX_OCCURRENCES, local = new LocalDays()): RuleBounds {
  const { clock } = local;
  const parts = ruleParts(rule);
  const named = (parts.get('FREQ') ?? '').toUpperCase();
  const freq = named === 'DAILY' || named === 'WEEKLY' ? named : null;
  const interval = positiveInteger(parts.get('INTERVAL')) ?? 1;
  const count = positiveInteger(parts.get('COUNT'));
  const startDate = clock.read(start);
  let until = clock.time(startDate.year + 1, startDate.month, startDate.date);
  const untilValue = parts.get('UNTIL');
  if (untilValue !== undefined) {
    const read = readDate(untilValue, clock);
    if (read) {
      // A date without a time names a whole day: its classes are still in.
      const day = clock.read(read.time);
      until = read.allDay ? clock.time(day.year, day.month, day.date, 23, 59, 59, 999) : read.time;
    }
  }
  const startDay = Date.UTC(startDate.year, startDate.month, startDate.date);
  const { hours: h, minutes: mi, seconds: sec, ms } = startDate;
  const dayAt = (offset: number) => local.at(startDay + offset * DAY_MS, h, mi, sec, ms);
  let lastDay = daysBetween(startDate, clock.read(until));
  if (dayAt(lastDay) > until) lastDay -= 1;
  const days = new Set<number>();
  if (freq === 'WEEKLY') {
    for (const code of (parts.get('BYDAY') ?? '').split(',')) {
      const day = DAY_CODES.indexOf(code.trim().slice(-2).toUpperCase());
      if (day >= 0) days.add(day);
    }
    if (days.size === 0) days.add(startDate.day);
  }
  return {
    freq,
    interval,
    max: Math.min(limit, count ?? limit),
    until,
    lastDay,
    weekDays: [...days].sort((a, b) => a - b),
    sunday: -startDate.day,
    dayAt,
  };
}

/**
 * The occurrences of a repeating event by place, at most `limit` of them,
 * before any exclusions (an occurrence's index stays its place here). They
 * are worked out from day numbers without stepping through them: a calendar
 * merging tens of thousands of rules in date order touches only the
 * occurrences it keeps.
 */
export interface Occurrences {
  count: number;
  /** The start of the occurrence at a place below count. */
  at(index: number): number;
  /** The place of the occurrence starting at `time`; -1 when none does. */
  indexOf(time: number): number;
}

function once(start: number): Occurrences {
  return { count: 1, at: () => start, indexOf: (time) => (time === start ? 0 : -1) };
}

export function occurrences(start: number, rule: string, limit = MAX_OCCURRENCES, days = new LocalDays()): Occurrences {
  const { freq, interval, max, lastDay: last, weekDays: order, sunday, dayAt: at } = ruleBounds(start, rule, limit, days);
  if (freq === null) return once(start);
  const startDate = days.clock.read(start);
  // The day offset of a time that falls at the start's time of day; null otherwise.
  const dayOf = (time: number): number | null => {
    const offset = daysBetween(startDate, days.clock.read(time));
    return Number.isFinite(offset) && at(offset) === time ? offset : null;
  };
  if (freq === 'DAILY') {
    const total = last < 0 ? 0 : Math.min(max, Math.floor(last / interval) + 1);
    return {
      count: total,
      at: (index) => at(index * interval),
      indexOf: (time) => {
        const offset = dayOf(time);
        if (offset === null || offset < 0 || offset % interval !== 0) return -1;
        return offset / interval < total ? offset / interval : -1;
      },
    };
  }
  const span = interval * 7;
  // The first week holds only the days from the start on; later ones hold all.
  const firstWeek = order.map((day) => sunday + day).filter((offset) => offset >= 0);
  let within = firstWeek.filter((offset) => offset <= last).length;
  for (const day of order) within += Math.max(0, Math.floor((last - sunday - day) / span));
  const total = Math.min(max, within);
  return {
    count: total,
    at: (index) => {
      if (index < firstWeek.length) return at(firstWeek[index]);
      const later = index - firstWeek.length;
      return at(sunday + (Math.floor(later / order.length) + 1) * span + order[later % order.length]);
    },
    indexOf: (time) => {
      const offset = dayOf(time);
      if (offset === null || offset < 0) return -1;
      const week = Math.floor((offset - sunday) / 7);
      const place = order.indexOf(offset - sunday - week * 7);
      if (place < 0 || week % interval !== 0) return -1;
      const index = week === 0 ? firstWeek.indexOf(offset) : firstWeek.length + (week / interval - 1) * order.length + place;
      return index < total ? index : -1;
    },
  };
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

let isoDay = NaN;
let isoPrefix = '';
const pad = (n: number, width: number) => String(n).padStart(width, '0');

/**
 * A time in ISO 8601 UTC form. A million occurrences fall on a few hundred
 * days, so the date part is made once a day and the time of day by arithmetic.
 */
function iso(time: number): string {
  const day = Math.floor(time / DAY_MS);
  if (day !== isoDay) {
    isoDay = day;
    isoPrefix = new Date(day * DAY_MS).toISOString().slice(0, -13);
  }
  const ms = time - day * DAY_MS;
  return `${isoPrefix}${pad(Math.floor(ms / 3_600_000), 2)}:${pad(Math.floor(ms / 60_000) % 60, 2)}:${pad(Math.floor(ms / 1000) % 60, 2)}.${pad(ms % 1000, 3)}Z`;
}

interface Occurring {
  uid: string;
  recurrence: boolean;
  length: number;
  title: string;
  unit: string | null;
  where: string | null;
  allDay: boolean;
  made: Occurrences;
  /** Starts left out: excluded dates and the ones a moved instance stands in for. */
  skipped: Set<number> | null;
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
  const kept = keptOccurrences(text, keep);
  return { events: kept.events(0, kept.count), dropped: kept.dropped };
}

/**
 * The kept occurrences of a calendar in order of start. Only the callers that
 * read a small calendar whole make events of them; a timetable goes to the
 * page as columns.
 */
export interface KeptOccurrences {
  count: number;
  dropped: number;
  /** The events from place `from` up to `to`, sorted by start. */
  events(from: number, to: number): CalendarEvent[];
  /** All kept occurrences as columns, for a page to take in without copying: the arrays are handed over, so ask for them last. */
  columns(): KeptColumns;
}

/** `clock`: the clock the calendar's local times are read on, this machine's unless a kept timetable names another. */
export function keptOccurrences(text: string, keep: number = MAX_EVENTS, sortedWhole: number = SORTED_WHOLE, clock: WallClock = localClock): KeptOccurrences {
  if (!text.includes('BEGIN:VCALENDAR')) throw new CalendarError(NOT_A_CALENDAR);
  const all = events(text);

  const overridden = new Map<string, number[]>();
  for (const event of all) {
    const uid = textOf(event, 'UID');
    const recurrence = dateOf(event, 'RECURRENCE-ID', clock);
    if (!uid || !recurrence) continue;
    const moved = overridden.get(uid);
    if (moved) moved.push(recurrence.time);
    else overridden.set(uid, [recurrence.time]);
  }

  const owners: Occurring[] = [];
  const days = new LocalDays(clock);
  let total = 0;
  for (const event of all) {
    if ((first(event, 'STATUS')?.value ?? '').trim().toUpperCase() === 'CANCELLED') continue;
    const startProp = first(event, 'DTSTART');
    const start = startProp ? readDate(startProp.value, clock) : null;
    if (!startProp || !start) continue;
    const summary = textOf(event, 'SUMMARY');
    const titleText = summary || 'Untitled';
    let end = dateOf(event, 'DTEND', clock)?.time ?? null;
    if (end === null || end < start.time) {
      const duration = first(event, 'DURATION');
      const ms = duration ? readDuration(duration.value) : null;
      if (ms !== null) end = start.time + ms;
      else if (start.allDay) {
        const day = clock.read(start.time);
        end = clock.time(day.year, day.month, day.date + 1, day.hours, day.minutes, day.seconds, day.ms);
      } else end = start.time + 3_600_000;
    }
    const uidText = textOf(event, 'UID');
    const recurrence = dateOf(event, 'RECURRENCE-ID', clock);
    const rule = first(event, 'RRULE');
    const description = textOf(event, 'DESCRIPTION');
    const unit = unitCodeOf(summary) ?? unitCodeOf(description);
    let made = once(start.time);
    let skipped: Set<number> | null = null;
    let count = 1;
    if (rule && !recurrence) {
      made = occurrences(start.time, rule.value, MAX_OCCURRENCES, days);
      skipped = new Set(uidText ? overridden.get(uidText) : undefined);
      for (const p of event.get('EXDATE') ?? []) {
        for (const value of p.value.split(',')) {
          const read = readDate(value, clock);
          if (read) skipped.add(read.time);
        }
      }
      count = made.count;
      for (const at of skipped) if (made.indexOf(at) >= 0) count -= 1;
      if (skipped.size === 0) skipped = null;
    }
    if (made.count === 0) continue;
    total += count;
    owners.push({
      uid: uidText || `${summary ?? ''}-${startProp.value}`,
      recurrence: Boolean(recurrence),
      length: end - start.time,
      title: unit ? cleanTitle(titleText) : titleText,
      unit,
      where: textOf(event, 'LOCATION') || null,
      allDay: start.allDay,
      made,
      skipped,
    });
  }

  const limit = Math.max(1, keep);
  const { times, whose, places } = (total <= sortedWhole && mergedBySort(owners, total, limit)) || mergedByHeap(owners, total, limit);
  const count = times.length;
  return {
    count,
    dropped: total - count,
    columns: () => ({
      series: owners.map((o) => ({ key: `${o.uid}#${o.recurrence ? 'r' : ''}`, length: o.length, title: o.title, unit: o.unit, where: o.where, allDay: o.allDay })),
      times,
      whose,
      places,
    }),
    events: (from, to) => {
      const out: CalendarEvent[] = [];
      for (let i = Math.max(0, from); i < Math.min(to, count); i += 1) {
        const o = owners[whose[i]];
        const at = times[i];
        const made: CalendarEvent = { uid: `${o.uid}#${o.recurrence ? 'r' : ''}${places[i]}`, start: iso(at), end: iso(at + o.length), title: o.title, unit: o.unit, where: o.where };
        if (o.allDay) made.allDay = true;
        out.push(made);
      }
      return out;
    },
  };
}

/** Kept occurrences as columns: the i-th starts at times[i], of owners[whose[i]], at places[i] in its series. */
interface Merged {
  times: Float64Array;
  whose: Uint32Array;
  places: Uint32Array;
}

/**
 * Up to this many occurrences in all are made and sorted at once; past it (a
 * hostile calendar, every event repeating its most) they are merged one by
 * one so that the work follows what is kept, not what the calendar holds.
 */
export const SORTED_WHOLE = 4 * MAX_EVENTS;

/**
 * The earliest `limit` occurrences in order of start, then file order, then
 * place, by sorting one number an occurrence: its seconds from the earliest
 * start times a power of two past the owner count, plus its owner. Sorting plain numbers is the
 * engine's own work and several times faster than merging in script. Null
 * when a number could not hold both exactly (a start off the whole second, or
 * a span of some thousand years), for the heap to do instead.
 */
function mergedBySort(owners: readonly Occurring[], total: number, limit: number): Merged | null {
  const n = owners.length;
  let first = Infinity;
  let last = -Infinity;
  for (const { made } of owners) {
    first = Math.min(first, made.at(0));
    last = Math.max(last, made.at(made.count - 1));
  }
  // A power of two at least the owner count, so that taking a key apart is exact arithmetic.
  const width = 2 ** Math.ceil(Math.log2(Math.max(2, n)));
  if (n === 0 || !Number.isFinite(first) || !Number.isFinite(last) || ((last - first) / 1000 + 1) * width > Number.MAX_SAFE_INTEGER) return null;
  const keys = new Float64Array(total);
  let made = 0;
  for (let o = 0; o < n; o += 1) {
    const owner = owners[o];
    const skipped = owner.skipped;
    for (let i = 0; i < owner.made.count; i += 1) {
      const at = owner.made.at(i);
      if (skipped?.has(at)) continue;
      const seconds = (at - first) / 1000;
      if (!Number.isInteger(seconds) || made >= total) return null;
      keys[made] = seconds * width + o;
      made += 1;
    }
  }
  const sorted = keys.subarray(0, made).sort();
  const count = Math.min(limit, made);
  const times = new Float64Array(count);
  const whose = new Uint32Array(count);
  const places = new Uint32Array(count);
  // An owner's occurrences come out in its own order, so its next place is
  // one on from its last, stepping over the ones left out.
  const next = new Uint32Array(n);
  for (let i = 0; i < count; i += 1) {
    const key = sorted[i];
    const seconds = Math.floor(key / width);
    const o = key - seconds * width;
    const at = first + seconds * 1000;
    const owner = owners[o];
    let place = next[o];
    if (owner.skipped) while (owner.made.at(place) !== at) place += 1;
    times[i] = at;
    whose[i] = o;
    places[i] = place;
    next[o] = place + 1;
  }
  return { times, whose, places };
}

/**
 * The same by merging: a heap of each owner's next occurrence, so the work is
 * in proportion to what is kept however many more the calendar holds.
 */
function mergedByHeap(owners: readonly Occurring[], total: number, limit: number): Merged {
  const size0 = owners.length;
  const next = new Float64Array(size0);
  const place = new Uint32Array(size0);
  const heap = new Uint32Array(size0);
  for (let o = 0; o < size0; o += 1) {
    next[o] = owners[o].made.at(0);
    heap[o] = o;
  }
  const before = (a: number, b: number) => next[a] < next[b] || (next[a] === next[b] && a < b);
  let size = size0;
  const sink = (from: number) => {
    let i = from;
    const item = heap[i];
    for (;;) {
      let child = 2 * i + 1;
      if (child >= size) break;
      if (child + 1 < size && before(heap[child + 1], heap[child])) child += 1;
      if (!before(heap[child], item)) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = item;
  };
  for (let i = (size >> 1) - 1; i >= 0; i -= 1) sink(i);

  let count = 0;
  const times = new Float64Array(Math.min(limit, total));
  const whose = new Uint32Array(times.length);
  const places = new Uint32Array(times.length);
  while (size > 0 && count < limit && count < times.length) {
    const owner = heap[0];
    const o = owners[owner];
    const at = next[owner];
    const index = place[owner];
    if (!o.skipped?.has(at)) {
      times[count] = at;
      whose[count] = owner;
      places[count] = index;
      count += 1;
    }
    if (index + 1 < o.made.count) {
      place[owner] = index + 1;
      next[owner] = o.made.at(index + 1);
    } else {
      size -= 1;
      heap[0] = heap[size];
    }
    if (size > 0) sink(0);
  }
  return { times: times.subarray(0, count), whose: whose.subarray(0, count), places: places.subarray(0, count) };
}
