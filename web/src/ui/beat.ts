// A wall-clock beat for the small changes a page shows while nothing else
// happens. Every change on screen keeps the web view's refresh clock running
// for a while after it, and that clock, not the painting, is most of what an
// idle window costs; changes that land on the same beat, in any window of the
// app, share one such run instead of each paying for its own.
import { useEffect, useState } from 'react';

/** The wall clock in milliseconds, at the resolution of the page's timer. */
export const wallClock = (): number => performance.timeOrigin + performance.now();

/**
 * Milliseconds from `now` to the next multiple of `period` on the wall clock.
 * A timer that fires a hair before its beat counts as that beat: the wait is
 * then to the one after, so a beat is never taken twice.
 */
export function untilBeat(period: number, now: number = wallClock()): number {
  const rest = period - (now % period);
  return rest < period / 8 ? rest + period : rest;
}

/** The number of the beat `now` stands on, by the same rule: a hair before a beat is that beat. */
export function beatAt(period: number, now: number = wallClock()): number {
  return Math.floor((now + period / 8) / period);
}

/** How far `now` is from the nearest beat, either side. */
export function offBeat(period: number, now: number = wallClock()): number {
  const rest = now % period;
  return Math.min(rest, period - rest);
}

/** How long each half of the breathing mark's breath lasts. */
export const BREATH_HALF_MS = 2_000;

/**
 * The half of a slow breath a mark shows, "in" or "out", moved on by a timer
 * on the beat while `on`; undefined while off. Two looks a breath read as
 * breathing on a mark a few pixels across, and each is one change on screen.
 */
export function useBreath(on: boolean): 'in' | 'out' | undefined {
  const [half, setHalf] = useState(() => breathHalf());
  useEffect(() => {
    if (!on) return;
    let timer = 0;
    const step = () => {
      setHalf(breathHalf());
      timer = window.setTimeout(step, untilBeat(BREATH_HALF_MS));
    };
    step();
    return () => window.clearTimeout(timer);
  }, [on]);
  return on ? half : undefined;
}

// Timers fire on whole milliseconds of a clock with fractions, so a step can
// run a hair before its beat: it takes the beat it was meant for.
function breathHalf(now: number = wallClock()): 'in' | 'out' {
  return beatAt(BREATH_HALF_MS, now) % 2 === 0 ? 'in' : 'out';
}
