// The animation library's engine is most of its weight. The frame draws with
// the light `m` components, and the engine arrives in a chunk of its own once
// the page's first frame is up: until then elements simply show in their
// resting state.
// Every surface that animates sits inside `MotionFeatures`.
import type { ReactNode } from 'react';
import { afterFirstFrame } from './firstFrame';
import { LazyMotion, m, type AnimationPlaybackControls, type MotionValue, type ValueAnimationTransition } from 'motion/react';

const loadEngine = () => import('./motionEngine');
// Asked for once the workspace's first frame is on screen: nothing in that frame moves yet.
const loadFeatures = () =>
  new Promise<void>((resolve) => afterFirstFrame(resolve))
    .then(loadEngine)
    .then((engine) => engine.default);

export function MotionFeatures({ children }: { children: ReactNode }) {
  return <LazyMotion features={loadFeatures}>{children}</LazyMotion>;
}

/** Animates a motion value once the engine has loaded. */
export async function animateValue<V extends number | string>(
  value: MotionValue<V>,
  target: V,
  transition?: ValueAnimationTransition<V>,
): Promise<void> {
  const { animate } = await loadEngine();
  const controls: AnimationPlaybackControls = animate(value, target, transition);
  await controls;
}

export { m };
