// A shared ticking clock. Pages stay open for hours (the window only hides
// when closed), so times worked out from a "today" read once drift; every
// reader of this hook moves on together.
import { useStore, valueStore, whileWatched } from './store';

let period = 30_000;

// The clock ticks only while someone reads it.
const clock = whileWatched(valueStore(new Date()), () => {
  clock.setState(new Date(), true);
  const timer = setInterval(() => clock.setState(new Date(), true), period);
  return () => clearInterval(timer);
});

/** The current time, refreshed every 30 seconds. */
export function useNow(): Date {
  return useStore(clock);
}

/** Sets how often the clock ticks (tests). */
export function setClockPeriodForTests(ms: number): void {
  period = ms;
}
