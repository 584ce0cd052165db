// A shared ticking clock. Pages stay open for hours (the window only hides
// when closed), so times worked out from a "today" read once drift; every
// reader of this hook moves on together. What it feeds is read to the minute,
// so it ticks as each minute of the wall clock begins, and not in between.
import { useSyncExternalStore } from 'react';
import { untilBeat } from './beat';

type Listener = () => void;
const listeners = new Set<Listener>();
let current = Date.now();
let timer: ReturnType<typeof setTimeout> | undefined;
let period = 60_000;

function tick(): void {
  current = Date.now();
  for (const fn of [...listeners]) fn();
}

function schedule(): void {
  timer = setTimeout(() => {
    tick();
    schedule();
  }, untilBeat(period, Date.now()));
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  if (!timer) {
    current = Date.now();
    schedule();
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer) {
      clearTimeout(timer);
      timer = undefined;
    }
  };
}

let snapshot = new Date(current);
function getSnapshot(): Date {
  if (snapshot.getTime() !== current) snapshot = new Date(current);
  return snapshot;
}

/** The current time, refreshed as each minute begins. */
export function useNow(): Date {
  return useSyncExternalStore(subscribe, getSnapshot, getSnapshot);
}

/** Sets how often the clock ticks, on multiples of the wall clock (tests). */
export function setClockPeriodForTests(ms: number): void {
  period = ms;
}
