// Motion presets and the media queries that tame them.
import { useSyncExternalStore } from 'react';
import type { Transition } from 'motion/react';

export interface Spring {
  damping: number;
  response: number;
}

export const SPRINGS = {
  move: { damping: 1, response: 0.4 },
  snappy: { damping: 1, response: 0.25 },
  panel: { damping: 1, response: 0.35 },
  drawer: { damping: 0.8, response: 0.3 },
  sheet: { damping: 0.8, response: 0.3 },
  drop: { damping: 0.8, response: 0.35 },
  toast: { damping: 1, response: 0.35 },
  rotate: { damping: 0.8, response: 0.4 },
} satisfies Record<string, Spring>;

export type SpringName = keyof typeof SPRINGS;

/** A spring as the animation library plays it: bounce from damping, duration from response. */
export function springTransition(spring: Spring | SpringName, velocity?: number): Transition {
  const s = typeof spring === 'string' ? SPRINGS[spring] : spring;
  const bounce = Math.round(Math.min(1, Math.max(0, 1 - s.damping)) * 1000) / 1000;
  const transition: Transition = { type: 'spring', bounce, duration: s.response };
  if (velocity !== undefined && velocity !== 0) transition.velocity = velocity;
  return transition;
}

export const QUICK_TWEEN: Transition = { duration: 0.12, ease: 'easeOut' };
export const INSTANT_TWEEN: Transition = { duration: 0 };
export const PANEL_TWEEN: Transition = { duration: 0.15, ease: [0.16, 1, 0.3, 1] };
export const PALETTE_TWEEN: Transition = { duration: 0.18, ease: [0.2, 0, 0, 1] };
export const PRESSED_SCALE = 0.99;

/** The spring, or the quick tween when reduced motion is asked for. */
export function motionFor(spring: SpringName, allowed: boolean, velocity?: number): Transition {
  return allowed ? springTransition(spring, velocity) : QUICK_TWEEN;
}

function mediaStore(query: string, fallback: boolean) {
  const get = () => (typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(query).matches : fallback);
  const subscribe = (onChange: () => void) => {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
    const list = window.matchMedia(query);
    list.addEventListener?.('change', onChange);
    return () => list.removeEventListener?.('change', onChange);
  };
  return { get, subscribe };
}

export function useMediaQuery(query: string, fallback = false): boolean {
  const store = mediaStore(query, fallback);
  return useSyncExternalStore(store.subscribe, store.get, () => fallback);
}

/** Motion allowed: true unless the system asks for reduced motion. */
export function useMotionAllowed(): boolean {
  return !useMediaQuery('(prefers-reduced-motion: reduce)');
}

export function useWideWindow(): boolean {
  return useMediaQuery('(min-width: 1280px)');
}

/**
 * Set on the document element ("off") by the boot code when the desktop shell
 * says its view does not composite: the style engine then accepts a backdrop
 * blur that is never drawn.
 */
export const BACKDROP_BLUR_ATTRIBUTE = 'data-backdrop-blur';

function subscribeRootAttributes(onChange: () => void): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-transparency', BACKDROP_BLUR_ATTRIBUTE] });
  return () => observer.disconnect();
}

/** True when the view can draw a blur of what lies behind an element. */
export function canBlur(): boolean {
  if (typeof document !== 'undefined' && document.documentElement.getAttribute(BACKDROP_BLUR_ATTRIBUTE) === 'off') return false;
  return typeof CSS !== 'undefined' && typeof CSS.supports === 'function'
    ? CSS.supports('backdrop-filter', 'blur(1px)') || CSS.supports('-webkit-backdrop-filter', 'blur(1px)')
    : false;
}

/** Flat mode: materials turn solid. */
export function useFlat(): boolean {
  const reduced = useMediaQuery('(prefers-reduced-transparency: reduce)');
  const contrast = useMediaQuery('(prefers-contrast: more)');
  const attribute = useSyncExternalStore(
    subscribeRootAttributes,
    () => document.documentElement.getAttribute('data-transparency') === 'reduce',
    () => false,
  );
  const blur = useSyncExternalStore(subscribeRootAttributes, canBlur, () => false);
  return reduced || contrast || attribute || !blur;
}

/** Surface entrance: opacity, scale and blur for a progress from 0 to 1. */
export function surfaceAt(progress: number, restingBlur: number, allowed: boolean, flat: boolean) {
  const p = Math.min(1, Math.max(0, progress));
  return {
    opacity: p,
    scale: allowed ? 0.96 + 0.04 * p : 1,
    blur: allowed && !flat ? `${(restingBlur * p).toFixed(2)}px` : `${restingBlur}px`,
  };
}
