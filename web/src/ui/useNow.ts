// A shared ticking clock. Pages stay open for hours (the window only hides
// when closed), so times worked out from a "today" read once drift; every
// reader of this hook moves on together.
import { useSyncExternalStore } from 'react';

type Listener = () => void;
const listeners = new Set<Listener>();
let current = Date.now();
let timer: ReturnType<typeof setInterval> | undefined;
let period = 30_000;

function tick(): void {
  current = Date.now();
  for (const fn of [...listeners]) fn();
}

function subscribe(listener: Listener): () => void {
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
}

let snapshot = new Date(current);
function getSnapshot(): Date {
  if (snapshot.getTime() !== current) snapshot = new Date(current);
  return snapshot;
}

/** The current time, refreshed every 30 seconds. */
export function useNow(): Date {
  return useSyncExternalStore(subscribe, getSnapshot, getSnapshot);
}

/** Sets how often the clock ticks (tests). */
export function setClockPeriodForTests(ms: number): void {
  period = ms;
}
