// Help for the calendar tests. The Canvas stand-in goes behind the calendar
// features: feed fetches go to it over HTTPS the way "ics_fetch" makes them,
// rejecting with the native sentences; a test may script the next answers
// instead. And a second way of making a rule's occurrences, stepping through
// them one by one, for the tests to hold the parser's by-place reckoning to.
import type { CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { setCalendarEnv, type CalendarEnv, type IcsReply } from './env';
import { MAX_OCCURRENCES, ruleBounds } from './ics';

export interface TestCalendar extends CalendarEnv {
  desktop: boolean;
  time: number;
  fetched: string[];
  /** Answers for the next fetches, taken first: a reply, or a text to reject with. */
  script: Array<IcsReply | string>;
}

export function installCalendarStandin(standin: CanvasStandin | null, now: number): TestCalendar {
  const t: TestCalendar = {
    desktop: true,
    time: now,
    fetched: [],
    script: [],
    isDesktop: () => t.desktop,
    now: () => t.time,
    icsFetch: async (url) => {
      t.fetched.push(url);
      const next = t.script.shift();
      if (typeof next === 'string') throw next;
      if (next) return next;
      if (!standin) throw "Couldn't find that calendar's server";
      return standin.fetchCalendar(url);
    },
  };
  setCalendarEnv(t);
  return t;
}

/** The start times of a repeating event and how many more it makes past `stopAt`. */
export interface Repetition {
  times: number[];
  /** Occurrences at or after `stopAt`, counted without being made. */
  rest: number;
}

/**
 * The start times of a repeating event, at most `limit` of them, stepped
 * through week by week or day by day. A weekly rule stops once a week begins
 * after the end. Occurrences from `stopAt` on are not made, only counted
 * from their day numbers.
 */
export function repeatUntil(start: number, rule: string, limit = MAX_OCCURRENCES, stopAt = Infinity): Repetition {
  const { freq, interval, max, until, lastDay, weekDays, sunday, dayAt } = ruleBounds(start, rule, limit);
  const out: number[] = [];
  let rest = 0;
  if (freq === 'WEEKLY') {
    let counting = -1;
    weeks: for (let week = 0; out.length + rest < max; week += interval) {
      if (counting < 0) {
        const weekStart = dayAt(sunday + week * 7);
        if (!Number.isFinite(weekStart) || weekStart > until) break;
      } else if (sunday + week * 7 > counting) break;
      for (const day of weekDays) {
        const offset = sunday + week * 7 + day;
        if (offset < 0) continue;
        if (counting >= 0) {
          if (offset > counting) break weeks;
          rest += 1;
        } else {
          const at = dayAt(offset);
          if (at < start) continue;
          if (!Number.isFinite(at) || at > until) break weeks;
          if (at >= stopAt) {
            counting = lastDay;
            rest += 1;
          } else out.push(at);
        }
        if (out.length + rest >= max) break weeks;
      }
    }
  } else if (freq === 'DAILY') {
    for (let step = 0; out.length < max; step += interval) {
      const at = dayAt(step);
      if (!Number.isFinite(at) || at > until) break;
      if (at >= stopAt) {
        const steps = Math.floor((lastDay - step) / interval) + 1;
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
