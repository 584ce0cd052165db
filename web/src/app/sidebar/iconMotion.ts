// Short spring animations on the sidebar's icons, played with the element
// animation API from precomputed keyframes.
import { useCallback, useRef } from 'react';
import { useMotionAllowed } from '@/ui/motion';

export interface PartAnimation {
  part: 'root' | number;
  origin?: string;
  x?: number;
  y?: number;
  rotate?: number;
  scale?: number;
  scaleX?: number;
  scaleY?: number;
  opacity?: number;
  delay?: number;
  curve?: 'pulse' | 'step';
  spring?: { damping: number; response: number };
}

export type IconMotionName = 'today' | 'calendar' | 'deadlines' | 'units' | 'revise' | 'brain' | 'pim' | 'ask' | 'settings' | 'dot';

const parts = (indices: number[], base: Omit<PartAnimation, 'part'>, delays?: number[]): PartAnimation[] =>
  indices.map((part, i) => ({ ...base, part, delay: delays ? delays[i] : base.delay }));

export const ICON_PRESETS: Record<IconMotionName, PartAnimation[]> = {
  today: [
    { part: 1, origin: '12px 21px', scaleY: 0.1 },
    { part: 'root', origin: '50% 100%', y: -1, delay: 30 },
  ],
  calendar: [
    { part: 0, y: 1.5 },
    { part: 1, y: 1.5, delay: 30 },
    ...parts([4, 5, 6, 7, 8, 9], { y: 1.2, opacity: -0.75, spring: { damping: 0.7, response: 0.22 } }, [45, 55, 65, 75, 85, 95]),
  ],
  deadlines: parts([0, 1, 2], { origin: '3px 12px', scaleX: -0.45 }, [0, 45, 90]),
  units: [
    { part: 0, origin: '12px 21px', scaleY: -0.07 },
    { part: 1, origin: '12px 21px', scaleX: 0.12, scaleY: -0.07 },
  ],
  revise: [
    { part: 0, y: -2.2 },
    { part: 1, y: -1.1, delay: 30 },
  ],
  brain: [{ part: 'root', origin: '50% 50%', scale: 0.08, rotate: -7, spring: { damping: 0.72, response: 0.3 } }],
  pim: [
    { part: 'root', origin: '50% 50%', scale: 0.12, spring: { damping: 0.78, response: 0.32 } },
    { part: 1, origin: '12px 12px', curve: 'step', rotate: 60, delay: 20, spring: { damping: 0.74, response: 0.3 } },
  ],
  ask: [
    { part: 'root', origin: '15% 90%', scale: 0.1 },
    ...parts([1, 2], { origin: '12px 17px', rotate: 14, delay: 70 }),
  ],
  settings: [{ part: 0, origin: '12px 12px', curve: 'step', rotate: 60, spring: { damping: 0.72, response: 0.34 } }],
  dot: [{ part: 'root', origin: '50% 50%', scale: 0.12 }],
};

const DEFAULT_SPRING = { damping: 0.7, response: 0.25 };

export function stepResponse(t: number, spring = DEFAULT_SPRING): number {
  if (t <= 0) return 0;
  const w = (2 * Math.PI) / spring.response;
  const z = spring.damping;
  if (z >= 1) return 1 - Math.exp(-w * t) * (1 + w * t);
  const wd = w * Math.sqrt(1 - z * z);
  return 1 - Math.exp(-z * w * t) * (Math.cos(wd * t) + ((z * w) / wd) * Math.sin(wd * t));
}

/** The curve's values every 10 ms until it settles, then its settled value. */
export function curveSamples(curve: 'pulse' | 'step', spring = DEFAULT_SPRING): number[] {
  const at = (ms: number) => stepResponse(ms / 1000, spring);
  let value: (ms: number) => number;
  let settled: number;
  if (curve === 'step') {
    value = at;
    settled = 1;
  } else {
    let peak = 0;
    for (let ms = 0; ms <= 2000; ms += 1) peak = Math.max(peak, at(ms) - at(ms - 70));
    value = (ms) => (peak > 0 ? (at(ms) - at(ms - 70)) / peak : 0);
    settled = 0;
  }
  let settle = 0;
  for (let ms = 0; ms <= 2000; ms += 1) if (Math.abs(value(ms) - settled) > 0.01) settle = ms;
  const s = Math.ceil(settle / 10);
  const samples: number[] = [];
  for (let i = 0; i < s; i += 1) samples.push(value(i * 10));
  samples.push(settled);
  return samples;
}

const r4 = (n: number) => Number(n.toFixed(4));

export function keyframe(p: PartAnimation, v: number): Keyframe {
  const transforms: string[] = [];
  if (p.x !== undefined || p.y !== undefined) transforms.push(`translate(${r4((p.x ?? 0) * v)}px, ${r4((p.y ?? 0) * v)}px)`);
  if (p.rotate !== undefined) transforms.push(`rotate(${r4(p.rotate * v)}deg)`);
  if (p.scale !== undefined || p.scaleX !== undefined || p.scaleY !== undefined) {
    transforms.push(`scale(${r4(1 + ((p.scale ?? 0) + (p.scaleX ?? 0)) * v)}, ${r4(1 + ((p.scale ?? 0) + (p.scaleY ?? 0)) * v)})`);
  }
  const frame: Keyframe = {};
  if (transforms.length) frame.transform = transforms.join(' ');
  if (p.opacity !== undefined) frame.opacity = r4(Math.min(1, Math.max(0, 1 + p.opacity * v)));
  return frame;
}

const cache = new Map<string, { frames: Keyframe[]; duration: number }>();

function framesFor(p: PartAnimation) {
  const key = JSON.stringify(p);
  let entry = cache.get(key);
  if (!entry) {
    const samples = curveSamples(p.curve ?? 'pulse', p.spring ?? DEFAULT_SPRING);
    entry = { frames: samples.map((v) => keyframe(p, v)), duration: (samples.length - 1) * 10 };
    cache.set(key, entry);
  }
  return entry;
}

/** Handlers that play the named preset on the icon inside the element. */
export function useIconMotion(name: IconMotionName) {
  const allowed = useMotionAllowed();
  const running = useRef(false);
  const play = useCallback(
    (host: Element) => {
      if (!allowed || running.current) return;
      const target = host.querySelector(`[data-icon-motion="${name}"]`);
      if (!target || typeof (target as Element).animate !== 'function') return;
      const svg = target instanceof SVGSVGElement ? target : target.querySelector('svg');
      const drawn = svg ? Array.from(svg.children).filter((c) => c.tagName !== 'title') : [];
      const animations: Animation[] = [];
      for (const part of ICON_PRESETS[name]) {
        const el = part.part === 'root' ? (target as HTMLElement | SVGElement) : (drawn[part.part] as SVGElement | undefined);
        if (!el) continue;
        if (part.origin) el.style.transformOrigin = part.origin;
        if (part.part !== 'root') el.style.transformBox = 'view-box';
        const { frames, duration } = framesFor(part);
        if (duration <= 0) continue;
        animations.push(el.animate(frames, { duration, delay: part.delay ?? 0, easing: 'linear', fill: 'none' }));
      }
      if (animations.length === 0) return;
      running.current = true;
      void Promise.allSettled(animations.map((a) => a.finished)).then(() => {
        running.current = false;
      });
    },
    [allowed, name],
  );
  return {
    onPointerEnter: (e: React.PointerEvent<HTMLElement>) => play(e.currentTarget),
    onFocus: (e: React.FocusEvent<HTMLElement>) => {
      if (e.currentTarget.matches(':focus-visible')) play(e.currentTarget);
    },
  };
}
