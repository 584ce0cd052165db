// Puts the Canvas stand-in behind the calendar features for tests: feed
// fetches go to it over HTTPS the way "ics_fetch" makes them, rejecting with
// the native sentences; a test may script the next answers instead.
import type { CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { setCalendarEnv, type CalendarEnv, type IcsReply } from './env';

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
