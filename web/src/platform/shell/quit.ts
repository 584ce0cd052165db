// Work that must land before Tessel quits. A quit (Ctrl+Q, Quit in a menu,
// the restart after an update) first asks each page to finish what it still
// holds, such as notes typed a moment ago and not yet kept, and waits for the
// answer a short while before the process ends; a page that does not answer
// in time does not hold the quit up.

type Finish = () => unknown;

const finishers = new Set<Finish>();

/** Runs `finish` when Tessel is about to quit; the returned function stops that. */
export function beforeQuit(finish: Finish): () => void {
  finishers.add(finish);
  return () => {
    finishers.delete(finish);
  };
}

/**
 * Starts every finisher at once (each starts its writes before any is
 * awaited, so work one hands to another is there to wait for) and settles
 * when all have; a failure is let go, the others still finish.
 */
export async function finishBeforeQuit(): Promise<void> {
  const running = [...finishers].map((finish) => {
    try {
      return Promise.resolve(finish());
    } catch (error) {
      return Promise.reject(error);
    }
  });
  await Promise.allSettled(running);
}

declare global {
  interface Window {
    __tesselBeforeQuit?: () => Promise<void>;
  }
}

if (typeof window !== 'undefined') {
  // What the native half calls, and waits for, when a quit is asked for.
  window.__tesselBeforeQuit = finishBeforeQuit;
}
