// Leaving a page that holds thousands of drawn items lets them go a step a
// task before the next page is drawn. Taking them all out of the document at
// once costs the engine about as much as drawing the next page, and the two
// fell in one task; a held navigation lets the drawn items go in pieces, and
// the next page then has its task to itself.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useBlocker, type BlockerFunction } from 'react-router';

/**
 * How many of the `drawn` items the page may keep drawn: all of them, until
 * the student leaves for another page while more than `step` are drawn; then
 * `step` fewer each task, and the navigation goes on once none is left.
 * `leaving` is true from the held navigation on: the page hides what it
 * still holds, so that letting each piece go does not paint the rest again.
 */
export function useLetGoBeforeLeaving(drawn: number, step: number): { kept: number; leaving: boolean } {
  const drawnNow = useRef(drawn);
  useLayoutEffect(() => {
    drawnNow.current = drawn;
  });
  const crowded = useCallback<BlockerFunction>(
    ({ currentLocation, nextLocation }) => drawnNow.current > step && currentLocation.pathname !== nextLocation.pathname,
    [step],
  );
  const blocker = useBlocker(crowded);
  const [kept, setKept] = useState(Number.POSITIVE_INFINITY);
  // Still leaving while the navigation proceeds, so nothing is drawn again on the way out.
  const leaving = blocker.state !== 'unblocked';
  const held = blocker.state === 'blocked';
  // A navigation that did not go through leaves the page whole for the next one.
  if (!leaving && kept !== Number.POSITIVE_INFINITY) setKept(Number.POSITIVE_INFINITY);
  const left = Math.min(kept, drawn);
  useEffect(() => {
    if (!held) return undefined;
    if (left <= 0) {
      blocker.proceed();
      return undefined;
    }
    const timer = setTimeout(() => setKept((k) => Math.max(0, Math.min(k, drawnNow.current) - step)), 0);
    return () => clearTimeout(timer);
  }, [held, left, step, blocker]);
  return { kept: leaving ? left : drawn, leaving };
}
