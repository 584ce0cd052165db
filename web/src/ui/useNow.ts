// A shared ticking clock. Pages stay open for hours (the window only hides
// when closed), so times worked out from a "today" read once drift; every
// reader of this hook moves on together.
import { createContext, useContext, useSyncExternalStore } from 'react';

type Listener = () => void;

interface Clock {
  subscribe: (listener: Listener) => () => void;
  getSnapshot: () => Date;
}

// One clock per period, shared by every reader that asks for that period.
const clocks = new Map<number, Clock>();

function makeClock(period: number): Clock {
  const listeners = new Set<Listener>();
  let current = Date.now();
  let timer: ReturnType<typeof setInterval> | undefined;
  const tick = () => {
    current = Date.now();
    for (const fn of [...listeners]) fn();
  };
  let snapshot = new Date(current);
  return {
    subscribe(listener) {
      listeners.add(listener);
      if (!timer) {
        current = Date.now();
        timer = setInterval(tick, period);
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0 && timer) {
          clearInterval(timer);
          timer = undefined;
        }
      };
    },
    getSnapshot() {
      if (snapshot.getTime() !== current) snapshot = new Date(current);
      return snapshot;
    },
  };
}

function clockFor(period: number): Clock {
  let clock = clocks.get(period);
  if (!clock) {
    clock = makeClock(period);
    clocks.set(period, clock);
  }
  return clock;
}

/** How often the clock below ticks; a faster one can be provided around a tree. */
export const ClockPeriod = createContext(30_000);

/** The current time, refreshed every 30 seconds (or the period provided). */
export function useNow(): Date {
  const clock = clockFor(useContext(ClockPeriod));
  return useSyncExternalStore(clock.subscribe, clock.getSnapshot, clock.getSnapshot);
}
