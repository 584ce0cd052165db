// A shared ticking clock. Pages stay open for hours (the window only hides
// when closed), so times worked out from a "today" read once drift; every
// reader of this hook moves on together. What it feeds is read to the minute,
// so it ticks as each period of the wall clock begins, and not in between.
import { createContext, useContext } from 'react';
import { untilBeat } from './beat';
import { type StoreApi, useStore, valueStore, whileWatched } from './store';

// One clock per period, shared by every reader that asks for that period; it
// ticks only while someone reads it.
const clocks = new Map<number, StoreApi<Date>>();

function clockFor(period: number): StoreApi<Date> {
  let clock = clocks.get(period);
  if (!clock) {
    const store = valueStore(new Date());
    clock = whileWatched(store, () => {
      let timer: ReturnType<typeof setTimeout>;
      const schedule = () => {
        timer = setTimeout(() => {
          store.setState(new Date(), true);
          schedule();
        }, untilBeat(period, Date.now()));
      };
      store.setState(new Date(), true);
      schedule();
      return () => clearTimeout(timer);
    });
    clocks.set(period, clock);
  }
  return clock;
}

/** How often the clock below ticks, on multiples of the wall clock; a faster one can be provided around a tree. */
export const ClockPeriod = createContext(60_000);

/** The current time, refreshed as each minute begins (or each period provided). */
export function useNow(): Date {
  return useStore(clockFor(useContext(ClockPeriod)));
}
