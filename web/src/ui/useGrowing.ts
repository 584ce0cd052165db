// How many of a long list to draw now: all of a short one at once, a long
// one a step a task, so that drawing thousands of items never holds the page
// in one task. `key` names the list; a new one starts over.
import { useEffect, useState } from 'react';

export function useGrowing(total: number, step: number, key: unknown): number {
  const [state, setState] = useState({ key, shown: Math.min(total, step) });
  const shown = state.key === key ? Math.min(total, state.shown) : Math.min(total, step);
  if (state.key !== key) setState({ key, shown });
  useEffect(() => {
    if (shown >= total) return undefined;
    const timer = setTimeout(() => setState((s) => (s.key === key ? { key, shown: s.shown + step } : s)), 0);
    return () => clearTimeout(timer);
  }, [key, shown, total, step]);
  return shown;
}
