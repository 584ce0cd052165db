// The persona's states, the drawing mode of each, its three looks and the
// per-(state, size) configuration of the figure. The persona has no face:
// what it is doing shows only in how its dots move.
import type { Look } from './bridge';

export type PersonaState =
  | 'working'
  | 'searching'
  | 'solving'
  | 'listening'
  | 'connecting'
  | 'weaving'
  | 'composing'
  | 'breathing'
  | 'shaping';

export type Mode = 'orbits' | 'globe' | 'rubik' | 'wave' | 'web' | 'braid' | 'ribbon' | 'ring' | 'morph';

export const STATES: Readonly<Record<PersonaState, { mode: Mode; label: string }>> = {
  working: { mode: 'orbits', label: 'Working…' },
  searching: { mode: 'globe', label: 'Searching…' },
  solving: { mode: 'rubik', label: 'Solving…' },
  listening: { mode: 'wave', label: 'Listening…' },
  connecting: { mode: 'web', label: 'Connecting…' },
  weaving: { mode: 'braid', label: 'Weaving…' },
  composing: { mode: 'ribbon', label: 'Composing…' },
  breathing: { mode: 'ring', label: 'Thinking…' },
  shaping: { mode: 'morph', label: 'Shaping…' },
};

export const PERSONA_STATES = Object.keys(STATES) as PersonaState[];

export interface LookEntry {
  id: Look;
  label: string;
  idle: PersonaState;
}

export const LOOKS: readonly LookEntry[] = [
  { id: 'ring', label: 'Ring', idle: 'breathing' },
  { id: 'braid', label: 'Braid', idle: 'weaving' },
  { id: 'shift', label: 'Shift', idle: 'shaping' },
];

export function normaliseLook(value: unknown): Look {
  return LOOKS.find((l) => l.id === value)?.id ?? 'ring';
}

/** What the persona does while nothing is asked of it, in a look. */
export function idleState(look: unknown): PersonaState {
  return LOOKS.find((l) => l.id === look)?.idle ?? 'breathing';
}

// ---------------------------------------------------------------- configuration

export type Options = Readonly<Record<string, number>>;

const SHARED = { rsPow: 0.6, rMin: 0.3 };

const BASE: Readonly<Record<Mode, Options>> = {
  globe: { latRings: 17, lonDensity: 44, rBase: 0.6, rDepth: 1.7, rBoost: 1, inkFar: 0.62, inkSpan: 0.54, ...SHARED },
  orbits: { orbitN: 12, ghostN: 40, ghostR: 0.9, ghostA: 0.5, particles: 3, partR: 1.2, partRDepth: 1.6, ...SHARED },
  rubik: { latRings: 15, lonDensity: 40, moveCount: 14, rBase: 0.6, rDepth: 1.7, rActive: 0.3, inkFar: 0.62, inkSpan: 0.54, ...SHARED },
  wave: { rings: 15, lonDensity: 40, rBase: 0.6, rDepth: 1.7, ...SHARED },
  web: { nodeN: 30, thr: 0.72, signals: 5, nodeR: 1.4, nodeRDepth: 1.8, lineW: 0.8, ...SHARED },
  braid: { strandN: 52, turns: 3, ghostN: 150, rBase: 1.2, rDepth: 1.8, ...SHARED },
  ribbon: { lanes: 5, segs: 88, ghostN: 150, rBase: 1.1, rDepth: 1.7, ...SHARED },
  ring: { lanes: 5, segs: 88, ghostN: 0, faceOn: 1, rBase: 1.1, rDepth: 1.7, ...SHARED },
  morph: { rDot: 0.021, iconD: 1, rMin: 0.25 },
};

/** Options a mode does not name. */
const DEFAULTS: Options = { scanMul: 1, dimBase: 1, spread: 1, spin: 1, bandMul: 1, wobMul: 1, faceOn: 0, rBoost: 0, rActive: 0, rsPow: 0.6, rMin: 0.3 };

type Tuning = readonly [speed: number, count: number, size: number, extra?: Options];

export const SIZES = [64, 20] as const;
export type FigureSize = (typeof SIZES)[number];

const TUNING: Readonly<Record<Mode, Readonly<Record<FigureSize, Tuning>>>> = {
  orbits: { 64: [1.885, 1, 1], 20: [3.9, 0.238, 2.4] },
  globe: { 64: [2.015, 0.42, 1.15, { scanMul: 4.08, dimBase: 0.45 }], 20: [2.665, 0.105, 1.75, { scanMul: 4.335, dimBase: 0.45 }] },
  rubik: { 64: [1.82, 0.35, 1.05], 20: [1.95, 0.088, 1.9] },
  wave: { 64: [4.388, 0.341, 1], 20: [3.998, 0.105, 1.6] },
  web: { 64: [3.315, 1.35, 0.95], 20: [6.63, 0.25, 1.52] },
  braid: { 64: [1.625, 0.5, 1], 20: [2.75, 0.1125, 1.36] },
  ribbon: { 64: [2.34, 0.25, 0.85, { spin: 0, bandMul: 3.9, wobMul: 1 }], 20: [3.12, 0.051, 1.073, { spin: 0, bandMul: 4.94, wobMul: 1 }] },
  ring: { 64: [3.24, 0.25, 0.956, { spin: 0, bandMul: 3.627, wobMul: 0.368 }], 20: [3.78, 0.028, 1.622, { spin: 0, bandMul: 3.968, wobMul: 0.565 }] },
  morph: { 64: [2.405, 0.702, 0.395, { spread: 1.45 }], 20: [2.08, 0.53, 1.011, { spread: 1.45 }] },
};

const PAIRS: ReadonlyArray<readonly [string, string]> = [
  ['latRings', 'lonDensity'],
  ['rings', 'lonDensity'],
  ['lanes', 'segs'],
];
const COUNTS = ['orbitN', 'ghostN', 'nodeN', 'strandN', 'signals'];
const RADII = ['rBase', 'rDepth', 'rActive', 'rDot', 'ghostR', 'partR', 'partRDepth', 'nodeR', 'nodeRDepth'];

/** The integer nearest to x, halves going up. */
export const nearest = (x: number) => Math.floor(x + 0.5);

/**
 * The tuning row a size is drawn with. Only 64 and 20 are tuned; any other
 * size takes the row of the nearer one, so a stray size still draws a
 * recognisable figure instead of nothing.
 */
export function tunedSize(size: number): FigureSize {
  return Math.abs(size - 64) <= Math.abs(size - 20) ? 64 : 20;
}

export interface FigureConfig {
  mode: Mode;
  options: Options;
  speed: number;
}

function configure(state: PersonaState, size: number): FigureConfig {
  const mode = STATES[state].mode;
  const [speed, count, factor, extra] = TUNING[mode][tunedSize(size)];
  const o: Record<string, number> = { ...DEFAULTS, ...BASE[mode] };
  if (count !== 1) {
    const root = Math.sqrt(count);
    const scaled = new Set<string>();
    for (const [a, b] of PAIRS) {
      if (!(a in BASE[mode]) || !(b in BASE[mode])) continue;
      for (const key of [a, b]) {
        if (scaled.has(key)) continue;
        o[key] = Math.max(2, nearest(o[key] * root));
        scaled.add(key);
      }
    }
    for (const key of COUNTS) if (key in o && o[key] !== 0) o[key] = Math.max(1, nearest(o[key] * count));
    if ('iconD' in o) o.iconD = Math.max(0.02, o.iconD * count);
  }
  if (factor !== 1) for (const key of RADII) if (key in o) o[key] *= factor;
  Object.assign(o, extra);
  return { mode, options: o, speed };
}

const cache = new Map<string, FigureConfig>();

/** The configuration of a state at a drawn size, worked out once per pair. */
export function figureConfig(state: PersonaState, size: number): FigureConfig {
  const key = `${state}:${size}`;
  let config = cache.get(key);
  if (!config) {
    config = configure(state, size);
    cache.set(key, config);
  }
  return config;
}

/** How many (state, size) configurations have been worked out (tests). */
export function configCacheSize(): number {
  return cache.size;
}
