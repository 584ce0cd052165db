// Tells the native half when the workspace has first painted something: the
// persona windows wait for it so that their pages do not compete with the
// workspace's first frame, and the start-up benchmark reads the moment.
import { emit, isDesktop } from '@/shell/core';

export const PAINTED_EVENT = 'tessel://workspace-painted';

/** Sends the event once, with the first contentful paint in ms since the epoch. */
export function reportFirstPaint(): void {
  if (!isDesktop()) return;
  let sent = false;
  const send = (sincePageStart: number) => {
    if (sent) return;
    sent = true;
    void emit(PAINTED_EVENT, { fcp: performance.timeOrigin + sincePageStart }).catch(() => {});
  };
  // Without paint timing, the frame after the one that rendered the root.
  const afterNextFrame = () => requestAnimationFrame(() => requestAnimationFrame(() => send(performance.now())));
  if (typeof PerformanceObserver === 'undefined' || !PerformanceObserver.supportedEntryTypes?.includes('paint')) {
    afterNextFrame();
    return;
  }
  const observer = new PerformanceObserver((list) => {
    const entry = list.getEntriesByName('first-contentful-paint')[0];
    if (!entry) return;
    observer.disconnect();
    send(entry.startTime);
  });
  observer.observe({ type: 'paint', buffered: true });
  // A window that never paints content (hidden, or a page that failed) still lets the others start.
  setTimeout(() => {
    observer.disconnect();
    send(performance.now());
  }, 3000);
}
