// Tells the native half when the workspace frame has first painted: the
// persona windows wait for it so that their pages do not compete with the
// frame's first render, and the start-up benchmark reads the moments.
import { emit, isDesktop } from '@/platform/shell/core';
import { releaseStartupWork } from '@/ui/firstFrame';
import { reportTo } from '@/platform/shell/report';

export const PAINTED_EVENT = 'tessel://workspace-painted';

/** What the event carries, in ms since the epoch. */
export interface PaintedMoments {
  /** The window's first contentful paint: the page's own ground and name, before the workspace mounts. */
  fcp: number;
  /** The first frame painted after the workspace's root has content. */
  frame: number;
  /**
   * The page's own moments on the way there (its document fetched and read,
   * the start-up marks set with `markBoot`), in ms since the epoch: where the
   * time before the frame went.
   */
  marks?: Record<string, number>;
}

const MARK_PREFIX = 'tessel:';

/** Marks a moment of start-up in the page's timeline, for the painted report. */
export function markBoot(name: string): void {
  try {
    performance.mark(MARK_PREFIX + name);
  } catch {
    // a page without the timing interface reports the frame alone
  }
}

/** The document's timing and the start-up marks, in ms since the epoch. */
function bootMarks(): Record<string, number> {
  const at = (ms: number) => Math.round(performance.timeOrigin + ms);
  const marks: Record<string, number> = {};
  try {
    const [page] = performance.getEntriesByType('navigation') as PerformanceNavigationTiming[];
    if (page) {
      marks.document = at(page.responseEnd);
      marks.parsed = at(page.domInteractive);
    }
    for (const entry of performance.getEntriesByType('mark'))
      if (entry.name.startsWith(MARK_PREFIX)) marks[entry.name.slice(MARK_PREFIX.length)] ??= at(entry.startTime);
  } catch {
    // no timing interface: no marks
  }
  return marks;
}

const FALLBACK_MS = 3000;

/**
 * Sends the event once, after the frame that first shows the root's content.
 * A window that never paints (hidden, or a page that failed) sends it after a
 * while anyway, so the other windows still start.
 */
export function reportFirstPaint(root: HTMLElement, send: (moments: PaintedMoments) => void = sendPainted): void {
  let sent = false;
  const finish = () => {
    if (sent) return;
    sent = true;
    const now = performance.now();
    const fcp = performance.getEntriesByName?.('first-contentful-paint')[0]?.startTime ?? now;
    send({ fcp: performance.timeOrigin + Math.min(fcp, now), frame: performance.timeOrigin + now, marks: bootMarks() });
    releaseStartupWork();
  };
  // The callback of the frame after the one that drew the content runs once that content is on screen.
  const afterPaint = () => requestAnimationFrame(() => requestAnimationFrame(finish));
  if (root.firstChild) afterPaint();
  else {
    const observer = new MutationObserver(() => {
      if (!root.firstChild) return;
      markBoot('committed');
      observer.disconnect();
      afterPaint();
    });
    observer.observe(root, { childList: true });
  }
  setTimeout(finish, FALLBACK_MS);
}

function sendPainted(moments: PaintedMoments): void {
  if (!isDesktop()) return;
  void emit(PAINTED_EVENT, moments).catch(reportTo('announcing the first paint'));
}
