// Start-up work that the workspace's first frame does not show (the chat
// history, the study data's first status, the persona's host, the cards due)
// waits until that frame is on screen: started with the first render, its
// requests, answers and the renders they cause all ran before the browser
// painted, and the student waited for them. Boot holds the work and lets it go
// once the frame has painted; with nothing held (tests, a page that is not the
// workspace) it runs at once. No component toolkit here: boot imports this
// before the toolkit has loaded.
let held = false;
let waiting: Array<() => void> = [];
const listeners = new Set<() => void>();

/** Holds the work until `releaseStartupWork`; boot calls it before the first render. */
export function holdStartupWork(): void {
  held = true;
}

/** Lets held work run: the first frame is on screen (or will never be). */
export function releaseStartupWork(): void {
  if (!held) return;
  held = false;
  const run = waiting;
  waiting = [];
  for (const work of run) work();
  for (const listener of [...listeners]) listener();
}

/** Whether the first frame has painted, or nothing holds start-up work. */
export function firstFramePainted(): boolean {
  return !held;
}

/** Runs the work once the first frame is on screen; at once when nothing holds. Returns a cancel. */
export function afterFirstFrame(work: () => void): () => void {
  if (!held) {
    work();
    return () => {};
  }
  let live = true;
  const run = () => {
    if (live) work();
  };
  waiting.push(run);
  return () => {
    live = false;
    waiting = waiting.filter((w) => w !== run);
  };
}

/** Calls the listener when held work is let go. */
export function subscribeFirstFrame(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
