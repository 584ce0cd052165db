// The persona drawn on a canvas: the scene of its state shown a few times a
// second while it can be seen (a resting figure's frames drawn ten seconds
// ahead), and nothing at all otherwise. With reduced motion it is one still frame.
import { useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { m } from '@/ui/lazyMotion';
import { useMotionAllowed } from '@/ui/motion';
import { figureConfig, nearest, STATES, type PersonaState } from '@/domain/companion/looks';
import { newFrame, paint, sceneInto } from './scene';
import { beatAt, untilBeat } from '@/ui/beat';

export type FigureTheme = 'auto' | 'dark' | 'light';

/** The time a still figure is drawn at. */
export const STILL_TIME = 0.6;
/** The most device pixels drawn per point. */
export const MAX_SCALE = 2;

// Every frame of the figure is a change on screen, and the orb shows all day:
// each change keeps the web view's refresh clock running for a while after
// it, which costs more than drawing the frame. The resting looks breathe at
// half their pace and two frames a second, on the wall clock's beat so that
// other small changes (the Ask Pim mark) share the same runs of that clock;
// only the busy figures, which show while the student waits, get more.
const RESTING: ReadonlySet<PersonaState> = new Set(['breathing', 'weaving', 'shaping']);
export const RESTING_FPS = 2;
/** How fast a resting figure's time runs against a busy one's. */
export const RESTING_PACE = 0.5;
export const BUSY_FPS = 30;
/** Frames of a resting figure drawn at a time: ten seconds of them. */
export const FRAMES_AHEAD = 20;

/** Frames a second the figure of a state is drawn at. */
export function frameRate(state: PersonaState): number {
  return RESTING.has(state) ? RESTING_FPS : BUSY_FPS;
}

/** How fast the figure of a state moves, against its tuned speed. */
export function pace(state: PersonaState): number {
  return RESTING.has(state) ? RESTING_PACE : 1;
}

/**
 * Whether a state's frames wait for a display refresh. Asking for one keeps
 * the web view's refresh clock ticking at the display's rate for a while
 * afterwards, which at a few frames a second costs more than the frames; a
 * resting figure shows frames drawn ahead on its timer, a busy one draws in
 * step with the display.
 */
export function onDisplayRefresh(state: PersonaState): boolean {
  return !RESTING.has(state);
}

/** Dark or light for a canvas under "auto": the nearest ancestor that says, else the system. */
export function themeOf(el: Element | null): 'dark' | 'light' {
  for (let node = el; node; node = node.parentElement) {
    const named = node.getAttribute('data-theme');
    if (named === 'dark' || named === 'light') return named;
    if (node.classList.contains('dark')) return 'dark';
    if (node.classList.contains('light')) return 'light';
  }
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

// One observer for every figure on the page: any "class" or "data-theme"
// change anywhere, or the system's preference, asks each to look again.
const themeListeners = new Set<() => void>();
let stopWatching: (() => void) | null = null;

function watchThemes(listener: () => void): () => void {
  themeListeners.add(listener);
  if (!stopWatching) {
    const notify = () => {
      for (const fn of [...themeListeners]) fn();
    };
    const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(notify);
    observer?.observe(document.documentElement, { attributes: true, subtree: true, attributeFilter: ['class', 'data-theme'] });
    const media = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
    media?.addEventListener?.('change', notify);
    stopWatching = () => {
      observer?.disconnect();
      media?.removeEventListener?.('change', notify);
    };
  }
  return () => {
    themeListeners.delete(listener);
    if (themeListeners.size === 0 && stopWatching) {
      stopWatching();
      stopWatching = null;
    }
  };
}

function useDark(ref: React.RefObject<HTMLCanvasElement | null>, theme: FigureTheme): boolean {
  const [auto, setAuto] = useState<'dark' | 'light'>('light');
  useEffect(() => {
    if (theme !== 'auto') return;
    const look = () => setAuto(themeOf(ref.current));
    look();
    return watchThemes(look);
  }, [ref, theme]);
  return theme === 'auto' ? auto === 'dark' : theme === 'dark';
}

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
}

/** Whether the page is shown. */
export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => document.visibilityState !== 'hidden', () => true);
}

function useOnScreen(ref: React.RefObject<HTMLCanvasElement | null>): boolean {
  const [seen, setSeen] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => setSeen(entries.some((e) => e.isIntersecting)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return seen;
}

export interface PersonaCanvasProps {
  state?: PersonaState;
  /** The drawn size in points; 64 and 20 are tuned. */
  size?: number;
  theme?: FigureTheme;
  speed?: number;
  paused?: boolean;
  label?: string;
  /** The size the canvas is shown at, when a box other than its drawn size holds it. */
  box?: number;
  ariaHidden?: boolean;
}

export function PersonaCanvas({ state = 'working', size = 64, theme = 'auto', speed = 1, paused = false, label, box, ariaHidden }: PersonaCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const dark = useDark(ref, theme);
  const moving = useMotionAllowed();
  const visible = usePageVisible();
  const onScreen = useOnScreen(ref);
  const running = moving && visible && onScreen && !paused;

  useEffect(() => {
    const canvas = ref.current;
    const g = canvas?.getContext('2d');
    if (!canvas || !g) return;
    const scale = Math.min(MAX_SCALE, window.devicePixelRatio || 1);
    const pixels = nearest(size * scale);
    const side = pixels / scale;
    const refresh = onDisplayRefresh(state);
    const slots = running && !refresh ? FRAMES_AHEAD : 1;
    if (canvas.width !== pixels) canvas.width = pixels;
    if (canvas.height !== pixels * slots) canvas.height = pixels * slots;
    const config = figureConfig(state, size);
    const buffers = newFrame();
    const draw = (t: number, slot = 0) => {
      g.setTransform(scale, 0, 0, scale, 0, slot * pixels);
      g.save();
      g.beginPath();
      g.rect(0, 0, side, side);
      g.clip();
      g.clearRect(0, 0, side, side);
      paint(g, sceneInto(buffers, config, size, t), dark);
      g.restore();
    };
    const show = (slot: number) => {
      canvas.style.objectPosition = `0 ${-slot * (box ?? size)}px`;
      canvas.dataset.personaFrame = String(slot);
    };
    const rate = config.speed * speed * pace(state);
    const now = () => (performance.now() / 1000) * rate;
    show(0);
    if (!moving) {
      draw(STILL_TIME);
      return;
    }
    const interval = 1000 / frameRate(state);
    let timer = 0;
    if (slots > 1) {
      // A resting figure's frames are drawn ahead, one strip for the coming
      // beats, and each beat only moves the strip in its box: moving it is a
      // style change, where a drawing would start the web view's refresh
      // clock for each frame. Every frame is still the scene of its beat.
      let first = 0;
      const fill = () => {
        first = beatAt(interval);
        const at = performance.now() + untilBeat(interval) - interval;
        draw(now());
        for (let slot = 1; slot < slots; slot++) draw(((at + slot * interval) / 1000) * rate, slot);
      };
      const step = () => {
        const slot = beatAt(interval) - first;
        if (slot >= 0 && slot < slots) show(slot);
        else {
          fill();
          show(0);
        }
        timer = window.setTimeout(step, untilBeat(interval));
      };
      fill();
      timer = window.setTimeout(step, untilBeat(interval));
      return () => window.clearTimeout(timer);
    }
    draw(now());
    if (!running) return;
    // A busy figure waits out the frame's interval, then draws on the next
    // display refresh.
    let frame = 0;
    let drawn = performance.now();
    const tick = () => {
      drawn = performance.now();
      draw(now());
      wait();
    };
    const wait = () => {
      timer = window.setTimeout(
        () => {
          frame = requestAnimationFrame(tick);
        },
        Math.max(0, interval - (performance.now() - drawn)),
      );
    };
    wait();
    return () => {
      window.clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [state, size, dark, speed, moving, running, box]);

  const shown = box ?? size;
  return (
    <canvas
      ref={ref}
      role={ariaHidden ? undefined : 'img'}
      aria-label={ariaHidden ? undefined : (label ?? STATES[state].label)}
      aria-hidden={ariaHidden || undefined}
      data-persona-state={state}
      data-persona-theme={dark ? 'dark' : 'light'}
      data-persona-running={running ? 'true' : 'false'}
      style={{ width: shown, height: shown, display: 'block', objectFit: 'cover' }}
    />
  );
}

/** The small busy mark: a 28-point box drawn at size 64. */
export function PersonaIndicator({ state = 'working' }: { state?: PersonaState }) {
  return (
    <span aria-hidden="true" className="inline-block shrink-0" style={{ width: 28, height: 28 }}>
      <PersonaCanvas state={state} size={64} box={28} ariaHidden />
    </span>
  );
}

/** The smallest busy mark, for a line of text: 20 points drawn at size 20. */
export function PersonaIndicatorSmall({ state = 'searching' }: { state?: PersonaState }) {
  return (
    <span aria-hidden="true" className="inline-block shrink-0" style={{ width: 20, height: 20 }}>
      <PersonaCanvas state={state} size={20} ariaHidden />
    </span>
  );
}

export type AvatarState = 'breathing' | 'working' | 'searching' | 'nudge' | 'found';

/** The state an avatar draws: its own while busy, else what it rests on. */
export function avatarDrawn(state: AvatarState, resting?: PersonaState): PersonaState {
  if (state === 'working' || state === 'searching') return state;
  return resting ?? 'breathing';
}

const PULSE = { scale: [1, 1.08, 1] };
const PULSE_TRANSITION = { duration: 1.2, ease: [0.32, 0.72, 0, 1] as const };
const FOUND_DOT: CSSProperties = {
  position: 'absolute',
  top: 0,
  right: 0,
  width: 12,
  height: 12,
  borderRadius: '50%',
  background: 'var(--ink)',
  boxShadow: '0 0 0 2px var(--surface)',
};

/** The persona as the orb and the popover show it: 56 points, with a pulse for a nudge and a dot when something was found. */
export function PersonaAvatar({ state = 'breathing', resting, label }: { state?: AvatarState; resting?: PersonaState; label?: string }) {
  const visible = usePageVisible();
  const moving = useMotionAllowed();
  // Each turn to nudge plays the pulse again from the start.
  const [pulses, setPulses] = useState(0);
  const last = useRef<AvatarState | null>(null);
  useEffect(() => {
    if (state === 'nudge' && last.current !== 'nudge') setPulses((n) => n + 1);
    last.current = state;
  }, [state]);
  const pulsing = state === 'nudge' && moving && pulses > 0;
  return (
    <div className="relative shrink-0" style={{ width: 56, height: 56 }} data-avatar-state={state}>
      <m.div
        key={pulses}
        initial={{ scale: 1 }}
        animate={pulsing ? PULSE : { scale: 1 }}
        transition={pulsing ? PULSE_TRANSITION : { duration: 0 }}
        style={{ width: 56, height: 56 }}
      >
        <PersonaCanvas state={avatarDrawn(state, resting)} size={64} box={56} paused={!visible} label={label} />
      </m.div>
      {state === 'found' && <span aria-hidden="true" data-found-dot style={FOUND_DOT} />}
    </div>
  );
}
