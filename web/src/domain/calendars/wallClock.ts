// The clock a calendar's local times are read on. A calendar's times
// without "Z" are clock times: the importing machine's clock fixed them to
// instants. A kept timetable is read again at each start, perhaps on a
// machine now in another time zone, so it is read on the clock of the zone
// it was imported in, and its classes stay at the instants the import gave.
// This machine's clock is the engine's own; another zone's is worked out
// from the engine's zone rules (Intl), resolving a time the clock skips or
// shows twice exactly as the engine's Date does for its own zone.

/** A clock reading: the fields of a local date and time. */
export interface WallTime {
  year: number;
  /** 0 is January. */
  month: number;
  date: number;
  hours: number;
  minutes: number;
  seconds: number;
  ms: number;
  /** 0 is Sunday. */
  day: number;
}

export interface WallClock {
  /**
   * The instant of a clock time. Fields out of range roll over and two-digit
   * years are of the 1900s, as Date's own constructor takes them; NaN when
   * there is no such time.
   */
  time(year: number, month: number, date: number, hours?: number, minutes?: number, seconds?: number, ms?: number): number;
  /** The clock's reading at an instant. */
  read(time: number): WallTime;
}

/** This machine's clock, as Date keeps it. */
export const localClock: WallClock = {
  time: (year, month, date, hours = 0, minutes = 0, seconds = 0, ms = 0) => new Date(year, month, date, hours, minutes, seconds, ms).getTime(),
  read: (time) => {
    const d = new Date(time);
    return {
      year: d.getFullYear(),
      month: d.getMonth(),
      date: d.getDate(),
      hours: d.getHours(),
      minutes: d.getMinutes(),
      seconds: d.getSeconds(),
      ms: d.getMilliseconds(),
      day: d.getDay(),
    };
  },
};

/** The name of this machine's time zone, as the engine knows it; null when it names none. */
export function currentZone(): string | null {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    return typeof zone === 'string' && zone !== '' ? zone : null;
  } catch {
    return null;
  }
}

/** A zone name as the engine spells it ("australia/sydney" is "Australia/Sydney"); null when the engine has no rules for it. */
export function knownZone(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return null;
  try {
    const zone = new Intl.DateTimeFormat('en-US', { timeZone: trimmed }).resolvedOptions().timeZone;
    return typeof zone === 'string' && zone !== '' ? zone : null;
  } catch {
    return null;
  }
}

const DAY_MS = 86_400_000;
/** A day the clock changes in is looked at a quarter of an hour at a time: no zone changes its clock twice in one. */
const SPAN_MS = 15 * 60_000;
/** Enough days and spans for the years a timetable covers; past it the cache starts again. */
const MOST_KEPT = 100_000;

/** The clock of a named zone; null when the engine does not know the zone. */
export function zoneClock(zone: string): WallClock | null {
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      era: 'short',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
  } catch {
    return null;
  }

  /** How far the zone's clock is ahead of UTC at an instant, found by asking the zone rules. */
  const exactOffset = (time: number): number => {
    const whole = Math.floor(time / 1000) * 1000;
    let parts: Intl.DateTimeFormatPart[];
    try {
      parts = format.formatToParts(whole);
    } catch {
      return NaN;
    }
    const field: Record<string, string> = {};
    for (const p of parts) field[p.type] = p.value;
    const year = Number(field.year);
    const clock = new Date(0);
    // setUTCFullYear, not Date.UTC: a year below 100 is that year here.
    clock.setUTCFullYear(field.era === 'BC' || field.era === 'B' ? 1 - year : year, Number(field.month) - 1, Number(field.day));
    clock.setUTCHours(Number(field.hour), Number(field.minute), Number(field.second), 0);
    return clock.getTime() - whole;
  };

  // The zone rules are asked once a day of time (at its first and last
  // second): a day whose offset is the same at both ends has it throughout.
  // A day the clock changes in is asked a quarter of an hour at a time, and
  // a quarter it changes in at each time.
  const steady = (from: number, length: number, kept: Map<number, number>, key: number): number => {
    const known = kept.get(key);
    if (known !== undefined) return known;
    const first = exactOffset(from);
    const found = first === exactOffset(from + length - 1) ? first : NaN;
    if (kept.size >= MOST_KEPT) kept.clear();
    kept.set(key, found);
    return found;
  };
  const days = new Map<number, number>();
  const spans = new Map<number, number>();
  const offsetAt = (time: number): number => {
    if (!Number.isFinite(time)) return NaN;
    const day = Math.floor(time / DAY_MS);
    const ofDay = steady(day * DAY_MS, DAY_MS, days, day);
    if (!Number.isNaN(ofDay)) return ofDay;
    const span = Math.floor(time / SPAN_MS);
    const ofSpan = steady(span * SPAN_MS, SPAN_MS, spans, span);
    return Number.isNaN(ofSpan) ? exactOffset(time) : ofSpan;
  };

  return {
    time: (year, month, date, hours = 0, minutes = 0, seconds = 0, ms = 0) => {
      const local = Date.UTC(year, month, date, hours, minutes, seconds, ms);
      if (!Number.isFinite(local)) return NaN;
      const before = offsetAt(local - DAY_MS);
      const after = offsetAt(local + DAY_MS);
      if (Number.isNaN(before) || Number.isNaN(after)) return NaN;
      // A time the clock shows twice is its earlier instant; one it skips is
      // read with the offset before the change, so it lands after the gap.
      let found = NaN;
      for (const offset of before === after ? [before] : [before, after]) {
        const t = local - offset;
        if (offsetAt(t) === offset && !(t >= found)) found = t;
      }
      return Number.isNaN(found) ? local - before : found;
    },
    read: (time) => {
      const offset = offsetAt(time);
      const d = new Date(time + offset);
      return {
        year: d.getUTCFullYear(),
        month: d.getUTCMonth(),
        date: d.getUTCDate(),
        hours: d.getUTCHours(),
        minutes: d.getUTCMinutes(),
        seconds: d.getUTCSeconds(),
        ms: d.getUTCMilliseconds(),
        day: d.getUTCDay(),
      };
    },
  };
}

/**
 * The clock a kept calendar is read on: this machine's when it was read in
 * this machine's zone (or when the zone is not known: a file kept before
 * zones were, or a zone this engine has no rules for), else the zone's own.
 */
export function clockFor(zone: string | null | undefined): WallClock {
  if (!zone || zone === currentZone()) return localClock;
  return zoneClock(zone) ?? localClock;
}
