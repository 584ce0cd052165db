// A long list drawn a step a task, and let go of a step a task when another
// list takes its place. Drawing thousands of items holds the page, and so does
// taking them out of the document; the old list and the new one in one task
// cost as much as both. The list is named by the value passed in (a week's
// classes, say), so whatever else makes the page render again leaves what is
// drawn as it is.
import { useEffect, useState } from 'react';

interface Drawing<T> {
  value: T;
  shown: number;
  leaving: boolean;
}

/**
 * What to draw now of `value`, a list of `total` items: `grow` more each task
 * until all of it is drawn. When another value comes while more than `letGo`
 * items of the drawn one show, the drawn one is kept (`leaving`: the caller
 * hides it, so each piece that goes does not paint the rest again) and goes
 * `letGo` items a task; once none is left the new value is drawn from its
 * start. A drawn list no longer than `letGo` gives way at once. `drawn` is the
 * value whose first `shown` items are to be drawn.
 */
export function useDrawnInRuns<T>(value: T, total: number, grow: number, letGo: number): { drawn: T; shown: number; leaving: boolean } {
  const [state, setState] = useState<Drawing<T>>(() => ({ value, shown: Math.min(total, grow), leaving: false }));
  let now = state;
  if (state.value === value) {
    // Back to the list still drawn, before it was all let go: it grows again from what is left.
    if (state.leaving) now = { ...state, leaving: false };
  } else if (!state.leaving) {
    now = state.shown > letGo ? { ...state, leaving: true } : { value, shown: Math.min(total, grow), leaving: false };
  }
  if (now !== state) setState(now);
  const shown = now.value === value ? Math.min(total, now.shown) : now.shown;
  const { leaving } = now;
  useEffect(() => {
    if (!leaving && shown >= total) return undefined;
    const timer = setTimeout(
      () =>
        setState((s) => {
          if (s.value === value) return s.leaving ? s : { ...s, shown: Math.min(total, s.shown + grow) };
          if (!s.leaving) return s;
          // The last piece goes in a task of its own, and the new list is started in the next.
          return s.shown > 0 ? { ...s, shown: Math.max(0, s.shown - letGo) } : { value, shown: Math.min(total, grow), leaving: false };
        }),
      0,
    );
    return () => clearTimeout(timer);
  }, [value, total, grow, letGo, leaving, shown]);
  return { drawn: now.value, shown, leaving };
}
