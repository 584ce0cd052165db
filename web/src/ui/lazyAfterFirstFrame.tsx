// Pieces of the workspace that the first frame does not show (effects that
// draw nothing, a palette or banner that starts closed) load once that frame
// is on screen: their code stays off the start-up path and out of the first
// render, and they appear a moment later exactly as if mounted at once.
import { lazy, Suspense, type ComponentType } from 'react';
import { useFirstFramePainted } from './useFirstFramePainted';

/** A component whose code is asked for once the first frame has painted; until then it renders nothing. */
export function lazyAfterFirstFrame<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Lazy = lazy(() => load().then((component) => ({ default: component })));
  function AfterFirstFrame(props: P) {
    if (!useFirstFramePainted()) return null;
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return AfterFirstFrame;
}
