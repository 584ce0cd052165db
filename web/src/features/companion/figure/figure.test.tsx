import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { configCacheSize, figureConfig, idleState, LOOKS, normaliseLook, PERSONA_STATES, SIZES, STATES, type PersonaState } from '@/domain/companion/looks';
import { channel, newFrame, rubikSchedule, sceneAt, sceneInto } from './scene';
import { offBeat, untilBeat } from '@/ui/beat';
import { BUSY_FPS, FRAMES_AHEAD, frameRate, onDisplayRefresh, pace, RESTING_PACE, PersonaAvatar, PersonaCanvas, PersonaIndicator, PersonaIndicatorSmall, RESTING_FPS, STILL_TIME } from './PersonaCanvas';

describe('looks', () => {
  it.each([
    ['ring', 'ring', 'breathing'],
    ['braid', 'braid', 'weaving'],
    ['shift', 'shift', 'shaping'],
    ['Ring', 'ring', 'breathing'],
    ['orbits', 'ring', 'breathing'],
    [undefined, 'ring', 'breathing'],
  ])('%s reads as %s, idle %s', (value, look, idle) => {
    expect(normaliseLook(value)).toBe(look);
    expect(idleState(normaliseLook(value))).toBe(idle);
  });

  it('names each look', () => {
    expect(LOOKS.map((l) => [l.id, l.label])).toEqual([
      ['ring', 'Ring'],
      ['braid', 'Braid'],
      ['shift', 'Shift'],
    ]);
  });
});

describe('the configuration of a state at a size', () => {
  it.each([
    // Pairs scale together by the root of the count factor, at least 2 each.
    ['breathing', 64, { lanes: 3, segs: 44, ghostN: 0, bandMul: 3.627, wobMul: 0.368, spin: 0, faceOn: 1 }, 3.24],
    ['breathing', 20, { lanes: 2, segs: 15 }, 3.78],
    ['searching', 64, { latRings: 11, lonDensity: 29, scanMul: 4.08, dimBase: 0.45, rBoost: 1 }, 2.015],
    ['solving', 20, { latRings: 4, lonDensity: 12, moveCount: 14 }, 1.95],
    ['listening', 64, { rings: 9, lonDensity: 23 }, 4.388],
    // Single counts scale by the count factor, at least 1.
    ['working', 20, { orbitN: 3, ghostN: 10, particles: 3 }, 3.9],
    ['connecting', 64, { nodeN: 41, signals: 7, thr: 0.72 }, 3.315],
    ['weaving', 20, { strandN: 6, ghostN: 17, turns: 3 }, 2.75],
    ['shaping', 64, { iconD: 0.702, spread: 1.45, rMin: 0.25 }, 2.405],
  ] as const)('%s at %i', (state, size, want, speed) => {
    const config = figureConfig(state, size);
    expect(config.mode).toBe(STATES[state].mode);
    expect(config.options).toMatchObject(want);
    expect(config.speed).toBe(speed);
  });

  it('scales the radii by the size factor', () => {
    const working = figureConfig('working', 20).options;
    expect(working.ghostR).toBeCloseTo(0.9 * 2.4);
    expect(working.partRDepth).toBeCloseTo(1.6 * 2.4);
    expect(figureConfig('shaping', 64).options.rDot).toBeCloseTo(0.021 * 0.395);
    expect(figureConfig('solving', 64).options.rActive).toBeCloseTo(0.3 * 1.05);
  });

  it('is worked out once per pair', () => {
    const first = figureConfig('composing', 64);
    const count = configCacheSize();
    expect(figureConfig('composing', 64)).toBe(first);
    expect(configCacheSize()).toBe(count);
    expect(figureConfig('composing', 20)).not.toBe(first);
    expect(configCacheSize()).toBe(count + 1);
  });

  it('draws an untuned size with the nearer tuned row', () => {
    expect(figureConfig('breathing', 56).options).toEqual(figureConfig('breathing', 64).options);
    expect(figureConfig('breathing', 32).options).toEqual(figureConfig('breathing', 20).options);
  });
});

describe('scenes', () => {
  const cases = PERSONA_STATES.flatMap((state) => SIZES.map((size) => [state, size] as const));

  it.each(cases)('%s at %i is a finished scene inside its canvas', (state, size) => {
    const config = figureConfig(state, size);
    for (const t of [0, 0.6, 7.3, 41]) {
      const { dots, lines } = sceneAt(config, size, t);
      expect(dots.length).toBeGreaterThan(0);
      for (let i = 0; i < dots.length; i++) {
        const d = dots[i];
        expect(Number.isFinite(d.x) && Number.isFinite(d.y) && Number.isFinite(d.r)).toBe(true);
        expect(d.x).toBeGreaterThan(-size * 0.1);
        expect(d.x).toBeLessThan(size * 1.1);
        expect(d.y).toBeGreaterThan(-size * 0.1);
        expect(d.y).toBeLessThan(size * 1.1);
        expect(d.r).toBeGreaterThanOrEqual(config.options.rMin);
        expect(d.a).toBeGreaterThanOrEqual(0.02);
        if (i > 0) expect(d.z).toBeGreaterThanOrEqual(dots[i - 1].z);
      }
      for (const l of lines) expect(l.a).toBeGreaterThanOrEqual(0.02);
    }
  });

  it('counts what each mode promises', () => {
    // Morph: max(6, nearest(34 × iconD)) dots.
    expect(sceneAt(figureConfig('shaping', 64), 64, 1).dots).toHaveLength(24);
    expect(sceneAt(figureConfig('shaping', 20), 20, 1).dots).toHaveLength(18);
    // Ring: T = nearest(lanes × bandMul) lanes of segs dots, no ghosts.
    expect(sceneAt(figureConfig('breathing', 64), 64, 1).dots).toHaveLength(11 * 44);
    // Orbits: ghosts and particles on every circle.
    expect(sceneAt(figureConfig('working', 64), 64, 0).dots.length).toBeLessThanOrEqual(12 * (40 + 3));
    // Web draws lines; the others none.
    expect(sceneAt(figureConfig('connecting', 64), 64, 2).lines.length).toBeGreaterThan(0);
    expect(sceneAt(figureConfig('searching', 64), 64, 2).lines).toHaveLength(0);
  });

  it('moves with time, and a frame is a function of its time', () => {
    for (const state of PERSONA_STATES) {
      const config = figureConfig(state, 64);
      expect(sceneAt(config, 64, 3.1)).toEqual(sceneAt(config, 64, 3.1));
      expect(sceneAt(config, 64, 3.1)).not.toEqual(sceneAt(config, 64, 4.2));
    }
  });

  it('draws into a reused frame exactly what a fresh one holds, whatever was drawn there before', () => {
    // One canvas keeps one frame across states: a state with fewer dots or
    // lines than the last must leave none of the last one's behind.
    const frame = newFrame();
    for (const [state, t] of [['connecting', 2], ['searching', 1.3], ['shaping', 1], ['connecting', 5.5], ['breathing', 0.4], ['breathing', 0.9]] as const) {
      const config = figureConfig(state, 64);
      expect(sceneInto(frame, config, 64, t)).toEqual(sceneAt(config, 64, t));
    }
    // The resting figure allocates no new dots once its frame is warm.
    const config = figureConfig('breathing', 64);
    const first = [...sceneInto(frame, config, 64, 1.1).dots];
    const again = sceneInto(frame, config, 64, 1.2).dots;
    expect(new Set([...first, ...again]).size).toBe(first.length);
  });

  it('scrambles and unscrambles the sphere, then rests', () => {
    const n = 14;
    expect(rubikSchedule(n, 0)).toEqual({ amounts: new Array(n).fill(0), moving: 0 });
    const scrambled = rubikSchedule(n, n * 0.42 - 0.01);
    expect(scrambled.moving).toBe(n - 1);
    expect(scrambled.amounts.slice(0, n - 1)).toEqual(new Array(n - 1).fill(1));
    const undoing = rubikSchedule(n, n * 0.42 + 0.42 * 3.5);
    expect(undoing.moving).toBe(n - 4);
    expect(undoing.amounts.slice(n - 3)).toEqual([0, 0, 0]);
    expect(rubikSchedule(n, 2 * n * 0.42 + 0.6)).toEqual({ amounts: new Array(n).fill(0), moving: -1 });
    expect(rubikSchedule(n, 2 * n * 0.42 + 1.2 + 0.2)).toEqual(rubikSchedule(n, 0.2));
  });

  it.each([
    [0.1, false, 26],
    [0.1, true, 230],
    [1.3, false, 255],
    [-0.2, true, 255],
    [0.5, true, 128],
  ])('lightness %f on dark %s draws grey %i', (w, dark, grey) => {
    expect(channel(w, dark)).toBe(grey);
  });
});

// A canvas context that records what is drawn.
interface Recorder {
  arcs: number;
  /** The dots drawn into each frame of a strip, by the frame's offset in device pixels. */
  dots: Map<number, number[][]>;
  fills: string[];
  transforms: number[][];
}
let recorder: Recorder;
let reduced = false;
let frames: FrameRequestCallback[] = [];

function media(query: string) {
  const matches = query.includes('reduced-motion') ? reduced : false;
  return { matches, media: query, addEventListener: () => {}, removeEventListener: () => {}, addListener: () => {}, removeListener: () => {}, onchange: null, dispatchEvent: () => false };
}

beforeEach(() => {
  reduced = false;
  frames = [];
  recorder = { arcs: 0, dots: new Map(), fills: [], transforms: [] };
  vi.stubGlobal('matchMedia', vi.fn(media));
  vi.stubGlobal('requestAnimationFrame', vi.fn((cb: FrameRequestCallback) => frames.push(cb)));
  vi.stubGlobal('cancelAnimationFrame', vi.fn());
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function getContext() {
    const g = {
      set fillStyle(v: string) {
        recorder.fills.push(v);
      },
      strokeStyle: '',
      globalAlpha: 1,
      lineWidth: 1,
      setTransform: (...a: number[]) => recorder.transforms.push(a),
      clearRect: () => recorder.dots.set(recorder.transforms.at(-1)![5], []),
      save: () => {},
      restore: () => {},
      rect: () => {},
      clip: () => {},
      beginPath: () => {},
      arc: (x: number, y: number) => {
        recorder.arcs++;
        recorder.dots.get(recorder.transforms.at(-1)![5])?.push([x, y]);
      },
      fill: () => {},
      moveTo: () => {},
      lineTo: () => {},
      stroke: () => {},
    };
    return g as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const canvasOf = (container: HTMLElement) => container.querySelector('canvas')!;

describe('the persona canvas', () => {
  it('is an image named by its state, its pixels capped at twice its size', () => {
    vi.stubGlobal('devicePixelRatio', 3);
    const { container } = render(<PersonaCanvas state="searching" />);
    const canvas = canvasOf(container);
    expect(canvas).toHaveAttribute('role', 'img');
    expect(canvas).toHaveAccessibleName('Searching…');
    expect([canvas.width, canvas.height]).toEqual([128, 128]);
    expect(canvas.style.width).toBe('64px');
    expect(recorder.transforms[0]).toEqual([2, 0, 0, 2, 0, 0]);
  });

  it('with reduced motion draws one still frame at 0.6 and asks for no more', () => {
    reduced = true;
    const { container } = render(<PersonaCanvas state="breathing" label="Pim" />);
    expect(canvasOf(container)).toHaveAccessibleName('Pim');
    expect(recorder.arcs).toBe(sceneAt(figureConfig('breathing', 64), 64, STILL_TIME).dots.length);
    expect(requestAnimationFrame).not.toHaveBeenCalled();
    expect(canvasOf(container).dataset.personaRunning).toBe('false');
  });

  it.each([
    ['working', BUSY_FPS, true],
    ['breathing', RESTING_FPS, false],
    ['weaving', RESTING_FPS, false],
  ] as const)('%s: draws at once, then %d frames a second (on a display refresh: %s), and none while paused', (state, fps, refresh) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      expect(frameRate(state)).toBe(fps);
      expect(onDisplayRefresh(state)).toBe(refresh);
      // A resting figure breathes slower, so its few frames still follow on from each other.
      expect(pace(state)).toBe(refresh ? 1 : RESTING_PACE);
      const { container, rerender } = render(<PersonaCanvas state={state} />);
      const canvas = canvasOf(container);
      // What the box shows: the frame drawn last, or for a resting figure the
      // frame of the strip drawn ahead that is moved into the box.
      const shown = () => `${recorder.arcs}/${canvas.dataset.personaFrame}/${canvas.style.objectPosition}`;
      const first = recorder.arcs;
      expect(first).toBeGreaterThan(0);
      const before = shown();
      // Nothing changes on screen and nothing is asked of the display before
      // the frame's interval has passed, for a resting figure the wall clock's next beat.
      const wait = refresh ? 1000 / fps : untilBeat(1000 / fps);
      act(() => vi.advanceTimersByTime(wait - 1));
      expect(frames).toHaveLength(0);
      expect(shown()).toBe(before);
      act(() => vi.advanceTimersByTime(1));
      if (!refresh) expect(offBeat(1000 / fps)).toBeLessThan(1);
      if (refresh) {
        expect(frames).toHaveLength(1);
        expect(recorder.arcs).toBe(first);
        act(() => frames.shift()!(0));
        expect(recorder.arcs).toBeGreaterThan(first);
      } else {
        // A resting figure never keeps the display's refresh clock running,
        // and its next frame was drawn with the first.
        expect(frames).toHaveLength(0);
        expect(recorder.arcs).toBe(first);
        expect(canvas.dataset.personaFrame).toBe('1');
      }
      expect(shown()).not.toBe(before);
      // Over a second (for a resting figure, long enough for its strip to be
      // drawn again), the box shows its rate's frames and no more.
      const seconds = refresh ? 1 : 12;
      let changes = 0;
      let last = shown();
      for (let ms = 0; ms < seconds * 1000; ms += 1) {
        act(() => vi.advanceTimersByTime(1));
        while (frames.length) act(() => frames.shift()!(0));
        if (shown() !== last) changes += 1;
        last = shown();
      }
      expect(changes).toBeGreaterThanOrEqual(seconds * fps - 1);
      expect(changes).toBeLessThanOrEqual(seconds * fps);
      if (!refresh) expect(requestAnimationFrame).not.toHaveBeenCalled();
      rerender(<PersonaCanvas state={state} paused />);
      if (refresh) expect(cancelAnimationFrame).toHaveBeenCalled();
      expect(canvasOf(container).dataset.personaRunning).toBe('false');
      const still = recorder.arcs;
      act(() => vi.advanceTimersByTime(5000));
      expect(frames).toHaveLength(0);
      expect(recorder.arcs).toBe(still);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows at each beat the scene of that moment, from a strip drawn ahead', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      const config = figureConfig('breathing', 64);
      const at = () => (performance.now() / 1000) * config.speed * RESTING_PACE;
      const { container } = render(<PersonaCanvas state="breathing" box={56} />);
      const canvas = canvasOf(container);
      expect([canvas.width, canvas.height]).toEqual([64, 64 * FRAMES_AHEAD]);
      const expectShown = () => {
        const slot = Number(canvas.dataset.personaFrame);
        expect(canvas.style.objectPosition).toBe(`0 ${-slot * 56}px`);
        const drawn = recorder.dots.get(slot * 64)!;
        const scene = sceneAt(config, 64, at()).dots;
        expect(drawn).toHaveLength(scene.length);
        for (const [i, d] of scene.entries()) {
          expect(drawn[i][0]).toBeCloseTo(d.x, 6);
          expect(drawn[i][1]).toBeCloseTo(d.y, 6);
        }
        return slot;
      };
      expect(expectShown()).toBe(0);
      // Across a refill of the strip, every beat's frame is its own moment's.
      const slots: number[] = [];
      for (let beat = 0; beat < FRAMES_AHEAD + 3; beat++) {
        act(() => vi.advanceTimersByTime(untilBeat(1000 / RESTING_FPS)));
        slots.push(expectShown());
      }
      expect(slots.slice(FRAMES_AHEAD - 2, FRAMES_AHEAD + 1)).toEqual([FRAMES_AHEAD - 1, 0, 1]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops while the page is hidden and goes on when it shows again', () => {
    const state = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const { container } = render(<PersonaCanvas state="working" />);
    expect(canvasOf(container).dataset.personaRunning).toBe('false');
    state.mockReturnValue('visible');
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(canvasOf(container).dataset.personaRunning).toBe('true');
  });

  it('follows the nearest themed ancestor, then the system', () => {
    const { container } = render(
      <div data-theme="dark">
        <div className="light">
          <PersonaCanvas state="breathing" />
        </div>
      </div>,
    );
    const canvas = canvasOf(container);
    expect(canvas.dataset.personaTheme).toBe('light');
    act(() => {
      (container.querySelector('.light') as HTMLElement).className = '';
    });
    return vi.waitFor(() => expect(canvas.dataset.personaTheme).toBe('dark'));
  });

  it('draws light dots on dark and dark dots on light when fixed', () => {
    reduced = true;
    render(<PersonaCanvas state="shaping" theme="dark" />);
    // Morph dots have lightness 0.1.
    expect(new Set(recorder.fills)).toEqual(new Set(['rgb(230,230,230)']));
    recorder.fills = [];
    render(<PersonaCanvas state="shaping" theme="light" />);
    expect(new Set(recorder.fills)).toEqual(new Set(['rgb(26,26,26)']));
  });
});

describe('the avatar and the indicators', () => {
  it.each<[Parameters<typeof PersonaAvatar>[0], PersonaState]>([
    [{}, 'breathing'],
    [{ state: 'working', resting: 'weaving' }, 'working'],
    [{ state: 'searching' }, 'searching'],
    [{ state: 'nudge', resting: 'weaving' }, 'weaving'],
    [{ state: 'found', resting: 'shaping' }, 'shaping'],
    [{ state: 'nudge' }, 'breathing'],
  ])('%o draws %s', (props, drawn) => {
    const { container } = render(<PersonaAvatar {...props} />);
    expect(canvasOf(container).dataset.personaState).toBe(drawn);
    expect(canvasOf(container).style.width).toBe('56px');
    expect(container.querySelector('[data-found-dot]') !== null).toBe(props.state === 'found');
  });

  it('hides the indicators from assistive technology', () => {
    const { container } = render(
      <>
        <PersonaIndicator />
        <PersonaIndicatorSmall />
      </>,
    );
    const [big, small] = [...container.querySelectorAll('canvas')];
    expect(big.dataset.personaState).toBe('working');
    expect(big.style.width).toBe('28px');
    expect(small.dataset.personaState).toBe('searching');
    expect(small.width).toBe(20);
    expect(container.querySelectorAll('[role=img]')).toHaveLength(0);
  });
});
