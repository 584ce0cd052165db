// The classes of a timetable as the page keeps them: columns in order of
// start (a time, which event, the place in its series) and one entry an
// event, however many times the events repeat. A page asks for the dates it
// draws and gets plain events for those alone, found by a binary search, so
// a draw costs the classes shown and not the classes kept; a timetable of a
// million classes is never a million objects on the page.
import type { CalendarEvent } from './ics';

/** What the occurrences of one calendar event share. */
export interface Series {
  /** The start of every occurrence's uid; its place in the series ends it. */
  key: string;
  /** Milliseconds from an occurrence's start to its end. */
  length: number;
  title: string;
  unit: string | null;
  where: string | null;
  allDay: boolean;
}

/**
 * Occurrences in order of start: the i-th starts at times[i], is of
 * series[whose[i]], at places[i] in it.
 */
export interface KeptColumns {
  series: Series[];
  times: Float64Array;
  whose: Uint32Array;
  places: Uint32Array;
}

/** The place of an occurrence whose uid is its series' key alone. */
export const NO_PLACE = 0xffff_ffff;

const DAY_MS = 86_400_000;
const pad = (n: number, width: number) => String(n).padStart(width, '0');

let isoDay = NaN;
let isoPrefix = '';

/**
 * A time in ISO 8601 UTC form, as Date.toISOString writes it. A day's
 * classes are made one after another, so the date part is made once a day
 * and the time of day by arithmetic.
 */
export function isoTime(time: number): string {
  const day = Math.floor(time / DAY_MS);
  const ms = time - day * DAY_MS;
  if (!(day >= 0 && day <= 2_932_896)) return new Date(time).toISOString();
  if (day !== isoDay) {
    isoDay = day;
    isoPrefix = new Date(day * DAY_MS).toISOString().slice(0, -13);
  }
  return `${isoPrefix}${pad(Math.floor(ms / 3_600_000), 2)}:${pad(Math.floor(ms / 60_000) % 60, 2)}:${pad(Math.floor(ms / 1000) % 60, 2)}.${pad(ms % 1000, 3)}Z`;
}

const PLACED = /^([^]*#r?)(\d{1,9})$/;

/** Columns of plain events in any order; events without a readable start cannot be drawn and are left out. */
export function columnsOf(events: readonly CalendarEvent[]): KeptColumns {
  const series: Series[] = [];
  const seriesIndex = new Map<string, number>();
  const rows: Array<{ at: number; who: number; place: number; order: number }> = [];
  for (const e of events) {
    const at = Date.parse(e.start);
    if (!Number.isFinite(at)) continue;
    const end = Date.parse(e.end);
    const length = Number.isFinite(end) && end >= at ? end - at : 0;
    const m = PLACED.exec(e.uid);
    const key = m ? m[1] : e.uid;
    const place = m ? Number(m[2]) : NO_PLACE;
    const allDay = e.allDay === true;
    const id = JSON.stringify([key, length, e.title, e.unit ?? null, e.where ?? null, allDay]);
    let who = seriesIndex.get(id);
    if (who === undefined) {
      who = series.length;
      seriesIndex.set(id, who);
      series.push({ key, length, title: e.title, unit: e.unit ?? null, where: e.where ?? null, allDay });
    }
    rows.push({ at, who, place, order: rows.length });
  }
  rows.sort((a, b) => a.at - b.at || a.order - b.order);
  const times = new Float64Array(rows.length);
  const whose = new Uint32Array(rows.length);
  const places = new Uint32Array(rows.length);
  rows.forEach((r, i) => {
    times[i] = r.at;
    whose[i] = r.who;
    places[i] = r.place;
  });
  return { series, times, whose, places };
}

export class ClassList {
  readonly length: number;
  readonly #columns: KeptColumns;
  /** The longest any class lasts: a range's classes start no earlier than its start less this. */
  readonly #longest: number;
  #timed: number | null = null;
  #units: Set<string> | null = null;
  readonly #titled = new Map<string, CalendarEvent[]>();

  constructor(columns: KeptColumns) {
    this.#columns = columns;
    this.length = columns.times.length;
    let longest = 0;
    for (const s of columns.series) if (s.length > longest) longest = s.length;
    this.#longest = longest;
  }

  /** Plain events in any order. */
  static of(events: readonly CalendarEvent[]): ClassList {
    return new ClassList(columnsOf(events));
  }

  static readonly EMPTY = new ClassList({ series: [], times: new Float64Array(0), whose: new Uint32Array(0), places: new Uint32Array(0) });

  get columns(): KeptColumns {
    return this.#columns;
  }

  /** The class at a place in start order, as a plain event of its own. */
  at(index: number): CalendarEvent | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.length) return undefined;
    const { series, times, whose, places } = this.#columns;
    const of = series[whose[index]];
    const at = times[index];
    const place = places[index];
    const made: CalendarEvent = {
      uid: place === NO_PLACE ? of.key : `${of.key}${place}`,
      start: isoTime(at),
      end: isoTime(at + of.length),
      title: of.title,
      unit: of.unit,
      where: of.where,
    };
    if (of.allDay) made.allDay = true;
    return made;
  }

  /** The first place whose class starts at or after `time`. */
  firstFrom(time: number): number {
    const { times } = this.#columns;
    let lo = 0;
    let hi = this.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (times[mid] < time) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /**
   * The classes that take up some of [from, to) (a class of no length counts
   * where it starts), by start.
   */
  between(from: number, to: number): CalendarEvent[] {
    const out: CalendarEvent[] = [];
    if (!(to > from)) return out;
    const { series, times, whose } = this.#columns;
    for (let i = this.firstFrom(from - this.#longest); i < this.length && times[i] < to; i += 1) {
      const at = times[i];
      if (at >= from || at + series[whose[i]].length > from) out.push(this.at(i)!);
    }
    return out;
  }

  /** The classes starting at or after `time`, by start, made one at a time as they are read. */
  *from(time: number): Generator<CalendarEvent, void, undefined> {
    for (let i = this.firstFrom(time); i < this.length; i += 1) yield this.at(i)!;
  }

  /** Every class; as costly as the timetable is long, so for saving or small timetables only. */
  all(): CalendarEvent[] {
    const out: CalendarEvent[] = new Array(this.length);
    for (let i = 0; i < this.length; i += 1) out[i] = this.at(i)!;
    return out;
  }

  /** The first timed class of each named unit starting in [from, to), found from the columns; upper-case unit codes. */
  firstOfUnits(units: readonly string[], from: number, to: number): Map<string, CalendarEvent> {
    const found = new Map<string, CalendarEvent>();
    const { series, times, whose } = this.#columns;
    const wanted = new Set(units);
    const unitOf = series.map((s) => (s.allDay ? '' : (s.unit ?? '').toUpperCase()));
    for (let i = this.firstFrom(from); i < this.length && times[i] < to && found.size < wanted.size; i += 1) {
      const unit = unitOf[whose[i]];
      if (unit !== '' && wanted.has(unit) && !found.has(unit)) found.set(unit, this.at(i)!);
    }
    return found;
  }

  /** Every class of the events whose title matches: a few, found without making the others. */
  withTitle(pattern: RegExp): CalendarEvent[] {
    // Asked once for each unit on a draw: the answer is kept for the list's life.
    const key = `${pattern.source}/${pattern.flags}`;
    let found = this.#titled.get(key);
    if (!found) {
      found = this.#findTitled(pattern);
      this.#titled.set(key, found);
    }
    return found.slice();
  }

  #findTitled(pattern: RegExp): CalendarEvent[] {
    const { series, whose } = this.#columns;
    const wanted = series.map((s) => pattern.test(s.title));
    const out: CalendarEvent[] = [];
    if (!wanted.includes(true)) return out;
    for (let i = 0; i < this.length; i += 1) if (wanted[whose[i]]) out.push(this.at(i)!);
    return out;
  }

  /** The most classes starting within any seven days from `time` on. */
  busiestWeek(time: number): number {
    const { times } = this.#columns;
    const WEEK = 7 * 86_400_000;
    let most = 0;
    let first = this.firstFrom(time);
    for (let last = first; last < this.length; last += 1) {
      while (times[last] - times[first] >= WEEK) first += 1;
      if (last - first + 1 > most) most = last - first + 1;
    }
    return most;
  }

  /** How many classes at a set time (not all-day) start in [from, to), counted without making them. */
  timedStarting(from: number, to: number): number {
    const { series, times, whose } = this.#columns;
    let n = 0;
    for (let i = this.firstFrom(from); i < this.length && times[i] < to; i += 1) if (!series[whose[i]].allDay) n += 1;
    return n;
  }

  /** The classes at a set time (not all-day). */
  timedCount(): number {
    if (this.#timed === null) {
      const { series, whose } = this.#columns;
      let n = 0;
      for (let i = 0; i < this.length; i += 1) if (!series[whose[i]].allDay) n += 1;
      this.#timed = n;
    }
    return this.#timed;
  }

  /**
   * The unit codes the kept classes name: an event whose every class was
   * excluded, or left out past the bound, names none.
   */
  units(): Set<string> {
    if (this.#units === null) {
      const { series, whose } = this.#columns;
      const held = new Uint8Array(series.length);
      for (let i = 0; i < this.length; i += 1) held[whose[i]] = 1;
      this.#units = new Set();
      for (let s = 0; s < series.length; s += 1) {
        const unit = series[s].unit;
        if (held[s] === 1 && unit) this.#units.add(unit);
      }
    }
    return new Set(this.#units);
  }

  /** Saved or sent, the classes are plain events. */
  toJSON(): CalendarEvent[] {
    return this.all();
  }
}

/** What a page reads classes from: a plain list (a few, as tests hand them) or the kept timetable. */
export type ClassSource<E> = readonly E[] | { between(from: number, to: number): E[] };

/** The classes of a source that take up some of [from, to); a plain list is handed back whole, for the caller's own test. */
export function classesIn<E>(source: ClassSource<E>, from: number, to: number): readonly E[] {
  return 'between' in source ? source.between(from, to) : source;
}
