// The figure's scenes: for a mode, its options, a canvas size and a time,
// the dots and lines to draw. Pure arithmetic, so a frame can be checked
// without a canvas.
import { nearest, type FigureConfig, type Mode, type Options } from '@/domain/companion/looks';

export interface Dot {
  x: number;
  y: number;
  z: number;
  r: number;
  /** Lightness: 0 is ink, 1 is paper. */
  w: number;
  a: number;
}

export interface Line {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  w: number;
  a: number;
  width: number;
}

export interface Scene {
  dots: Dot[];
  lines: Line[];
}

type Vec = [number, number, number];

const TAU = Math.PI * 2;
const fract = (x: number) => x - Math.floor(x);

export function hash(x: number, y: number): number {
  return fract(Math.sin(12.9898 * x + 78.233 * y) * 43758.5453);
}

const smooth = (s: number) => s * s * (3 - 2 * s);

/** Value noise over the integer lattice of hash. */
export function noise(x: number, y: number): number {
  const ix = Math.floor(x);
  const iy = Math.floor(y);
  const sx = smooth(x - ix);
  const sy = smooth(y - iy);
  const top = hash(ix, iy) + (hash(ix + 1, iy) - hash(ix, iy)) * sx;
  const bottom = hash(ix, iy + 1) + (hash(ix + 1, iy + 1) - hash(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

const GOLDEN = Math.PI * (3 - Math.sqrt(5));

/** Point i of n spread evenly over the unit sphere, written into `out` when one is given. */
export function fibonacci(i: number, n: number, out: Vec = [0, 0, 0]): Vec {
  const y = 1 - (2 * (i + 0.5)) / n;
  const radius = Math.sqrt(Math.max(0, 1 - y * y));
  const angle = i * GOLDEN;
  out[0] = Math.cos(angle) * radius;
  out[1] = y;
  out[2] = Math.sin(angle) * radius;
  return out;
}

interface View {
  cosYaw: number;
  sinYaw: number;
  cosPitch: number;
  sinPitch: number;
  cx: number;
  cy: number;
  scale: number;
}

function view(yaw: number, pitch: number, cx: number, cy: number, scale: number): View {
  return { cosYaw: Math.cos(yaw), sinYaw: Math.sin(yaw), cosPitch: Math.cos(pitch), sinPitch: Math.sin(pitch), cx, cy, scale };
}

// The figure draws every frame while it is on screen, so the per-point
// arithmetic writes into these instead of allocating: a resting orb otherwise
// leaves megabytes a second for the collector.
const spot: Vec = [0, 0, 0];
const sphereSpot: Vec = [0, 0, 0];

/**
 * Screen position and depth of a point; larger depth is nearer. The answer is
 * shared scratch, overwritten by the next call: read it at once or copy it.
 */
function project(v: View, x: number, y: number, z: number): Vec {
  const u = x * v.cosYaw + z * v.sinYaw;
  const d = -x * v.sinYaw + z * v.cosYaw;
  const f = y * v.cosPitch - d * v.sinPitch;
  spot[0] = v.cx + u * v.scale;
  spot[1] = v.cy - f * v.scale;
  spot[2] = y * v.sinPitch + d * v.cosPitch;
  return spot;
}

const nearOf = (depth: number, r: number) => (depth / r + 1) / 2;

function normalise(p: Vec): Vec {
  const n = Math.hypot(p[0], p[1], p[2]) || 1;
  return [p[0] / n, p[1] / n, p[2] / n];
}

interface Ctx {
  S: number;
  c: number;
  k: number;
  t: number;
  o: Options;
  frame: Frame;
  dots: number;
  lines: number;
}

/**
 * What one canvas reuses from frame to frame: the dots and lines drawn, and
 * the scene that lists the visible ones in order. A scene read from a frame
 * holds until the next scene is drawn into the same frame.
 */
export interface Frame {
  dots: Dot[];
  lines: Line[];
  scene: Scene;
  /** The merge sort's other half. */
  spare: Dot[];
}

export function newFrame(): Frame {
  return { dots: [], lines: [], scene: { dots: [], lines: [] }, spare: [] };
}

function dot(ctx: Ctx, x: number, y: number, z: number, r: number, w: number, a: number): void {
  const d = ctx.frame.dots[ctx.dots];
  if (d === undefined) ctx.frame.dots.push({ x, y, z, r, w, a });
  else {
    d.x = x;
    d.y = y;
    d.z = z;
    d.r = r;
    d.w = w;
    d.a = a;
  }
  ctx.dots += 1;
}

function line(ctx: Ctx, x1: number, y1: number, x2: number, y2: number, w: number, a: number, width: number): void {
  const l = ctx.frame.lines[ctx.lines];
  if (l === undefined) ctx.frame.lines.push({ x1, y1, x2, y2, w, a, width });
  else {
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    l.w = w;
    l.a = a;
    l.width = width;
  }
  ctx.lines += 1;
}

function ghosts(ctx: Ctx, v: View, R: number, n: number): void {
  for (let i = 0; i < n; i++) {
    const p = fibonacci(i, n, sphereSpot);
    const seen = project(v, p[0] * R, p[1] * R, p[2] * R);
    const x = seen[0];
    const y = seen[1];
    const z = seen[2];
    const near = nearOf(z, R);
    dot(ctx, x, y, z, 0.8 * ctx.k, 0.78, 0.1 + 0.22 * near);
  }
}

// ring (breathing) and ribbon (composing): a band of lanes round a great circle.
function band(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const R = 0.78 * (S / 2);
  const spin = o.spin;
  const v = view(0.1 * t * spin, 0.3, c, c, 1);
  ghosts(ctx, v, R, o.ghostN ?? 0);
  const faceOn = o.faceOn === 1;
  const T = Math.max(1, nearest(o.lanes * o.bandMul));
  const d = 0.24 * t * spin;
  const f = faceOn ? -0.3 : 0.55 + 0.3 * Math.sin(0.18 * t) * spin;
  const A: Vec = [Math.cos(d), 0, Math.sin(d)];
  const B: Vec = [-Math.sin(d) * Math.sin(f), Math.cos(f), Math.cos(d) * Math.sin(f)];
  const N: Vec = [A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]];
  const mid = (T - 1) / 2;
  const radius = faceOn ? R / (1 + 0.85 * 0.23 * o.wobMul) : R;
  for (let e = 0; e < T; e++) {
    const lane = (e - mid) * 0.075;
    const edge = Math.abs(e - mid) / Math.max(1, mid);
    for (let i = 0; i < o.segs; i++) {
      const u = (TAU * i) / o.segs;
      const wobble = (0.16 * Math.sin(3 * u - 1.7 * t + 0.22 * e) + 0.07 * Math.sin(5 * u + 1.1 * t)) * o.wobMul;
      const offset = faceOn ? lane : lane + wobble;
      const scale = faceOn ? 1 + wobble : 1;
      const cu = Math.cos(u);
      const su = Math.sin(u);
      // normalise() without its two arrays: this loop is the resting figure's every frame.
      const px = A[0] * cu + B[0] * su + N[0] * offset;
      const py = A[1] * cu + B[1] * su + N[1] * offset;
      const pz = A[2] * cu + B[2] * su + N[2] * offset;
      const length = Math.hypot(px, py, pz) || 1;
      const r = radius * scale;
      const seen = project(v, (px / length) * r, (py / length) * r, (pz / length) * r);
      const x = seen[0];
      const y = seen[1];
      const z = seen[2];
      const near = nearOf(z, R);
      dot(ctx, x, y, z, (o.rBase + o.rDepth * near) * (1 - 0.25 * edge) * k, 0.52 - 0.44 * near + 0.18 * edge, 0.4 + 0.6 * near);
    }
  }
}

// braid (weaving): three strands twisting up a sphere.
function braid(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const R = 0.76 * (S / 2);
  const v = view(0.4 * t, 0.3, c, c, 1);
  ghosts(ctx, v, R, o.ghostN);
  for (let s = 0; s < 3; s++) {
    const phase = (TAU * s) / 3;
    for (let i = 0; i < o.strandN; i++) {
      const y = (fract(i / o.strandN + 0.045 * t) * 2 - 1) * 0.96;
      const fade = Math.min(1, (1 - Math.abs(y)) / 0.1);
      const angle = y * Math.PI * o.turns + phase;
      const swell = 1 + 0.075 * Math.sin(2 * y * Math.PI * o.turns + 2 * phase + 0.8 * t);
      const ring = Math.sqrt(1 - y * y) * R * swell;
      const seen = project(v, Math.cos(angle) * ring, y * R * swell, Math.sin(angle) * ring);
      const x = seen[0];
      const py = seen[1];
      const z = seen[2];
      const near = nearOf(z, R);
      dot(ctx, x, py, z, (o.rBase + o.rDepth * near) * k, 0.55 - 0.45 * near, fade * (0.45 + 0.55 * near));
    }
  }
}

// morph (shaping): a circle, a triangle and a square, each melting into the next.
const OUTLINE_SAMPLES = 160;
type Pt = [number, number];

function resample(points: readonly Pt[], n: number): Pt[] {
  const closed = [...points, points[0]];
  const lengths = [0];
  for (let i = 1; i < closed.length; i++) {
    lengths.push(lengths[i - 1] + Math.hypot(closed[i][0] - closed[i - 1][0], closed[i][1] - closed[i - 1][1]));
  }
  const total = lengths[lengths.length - 1] || 1;
  const out: Pt[] = [];
  let seg = 1;
  for (let j = 0; j < n; j++) {
    const at = (total * j) / n;
    while (seg < closed.length - 1 && lengths[seg] < at) seg++;
    const span = lengths[seg] - lengths[seg - 1] || 1;
    const q = (at - lengths[seg - 1]) / span;
    const a = closed[seg - 1];
    const b = closed[seg];
    out.push([a[0] + (b[0] - a[0]) * q, a[1] + (b[1] - a[1]) * q]);
  }
  return out;
}

let outlines: Pt[][] | null = null;
function shapes(): Pt[][] {
  if (!outlines) {
    const circle: Pt[] = [];
    for (let i = 0; i < OUTLINE_SAMPLES; i++) {
      const a = (TAU * i) / OUTLINE_SAMPLES;
      circle.push([0.24 * Math.sin(a), -0.24 * Math.cos(a)]);
    }
    const triangle: Pt[] = [
      [0, -0.26],
      [0.24, 0.16],
      [-0.24, 0.16],
    ];
    const square: Pt[] = [
      [0, -0.2],
      [0.2, -0.2],
      [0.2, 0.2],
      [-0.2, 0.2],
      [-0.2, -0.2],
    ];
    outlines = [circle, triangle, square].map((shape) => resample(shape, OUTLINE_SAMPLES));
  }
  return outlines;
}

const SHAPE_TIME = 2.3;
const HOLD_TIME = 1.4;

function morph(ctx: Ctx): void {
  const { S, c, t, o } = ctx;
  const all = shapes();
  const cycle = ((t / SHAPE_TIME) % all.length + all.length) % all.length;
  const index = Math.floor(cycle);
  const local = (cycle - index) * SHAPE_TIME;
  const weight = local <= HOLD_TIME ? 0 : smooth(Math.min(1, (local - HOLD_TIME) / (SHAPE_TIME - HOLD_TIME)));
  const from = all[index];
  const to = all[(index + 1) % all.length];
  const blend: Pt[] = from.map((p, i) => [(p[0] + (to[i][0] - p[0]) * weight) * o.spread, (p[1] + (to[i][1] - p[1]) * weight) * o.spread]);
  const count = Math.max(6, nearest(34 * o.iconD));
  const breath = 1 + 0.02 * Math.sin(3.1 * local);
  const r = Math.max(0.35, o.rDot * 1.35 * o.spread * S);
  for (const [x, y] of resample(blend, count)) {
    dot(ctx, c + x * breath * S, c + y * breath * S, 0, r, 0.1, 1);
  }
}

// orbits (working): tilted circles with particles running round them.
function orbits(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const R = 0.82 * (S / 2);
  const v = view(0.12 * t, 0.3, c, c, 1);
  for (let e = 0; e < o.orbitN; e++) {
    const r1 = hash(e, 1.7);
    const r2 = hash(e, 5.2);
    const r3 = hash(e, 8.9);
    const radius = R * (0.45 + 0.52 * r1);
    const azimuth = TAU * r1;
    const polar = Math.acos(2 * r2 - 1);
    const n: Vec = [Math.sin(polar) * Math.cos(azimuth), Math.cos(polar), Math.sin(polar) * Math.sin(azimuth)];
    // Two axes across the normal span the circle's plane.
    const helper: Vec = Math.abs(n[1]) < 0.9 ? [0, 1, 0] : [1, 0, 0];
    const a = normalise([n[1] * helper[2] - n[2] * helper[1], n[2] * helper[0] - n[0] * helper[2], n[0] * helper[1] - n[1] * helper[0]]);
    const b: Vec = [n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]];
    const speed = (0.25 + 0.55 * r3) * (r3 > 0.5 ? 1 : -1);
    const at = (angle: number) => {
      const ca = Math.cos(angle) * radius;
      const sa = Math.sin(angle) * radius;
      return project(v, a[0] * ca + b[0] * sa, a[1] * ca + b[1] * sa, a[2] * ca + b[2] * sa);
    };
    for (let j = 0; j < o.ghostN; j++) {
      const seen = at((TAU * j) / o.ghostN);
      const x = seen[0];
      const y = seen[1];
      const z = seen[2];
      const near = nearOf(z, radius);
      dot(ctx, x, y, z, o.ghostR * k, 0.72, o.ghostA * (0.4 + 0.6 * near));
    }
    for (let j = 0; j < o.particles; j++) {
      const seen = at(t * speed + (TAU * j) / o.particles + 6 * r2);
      const x = seen[0];
      const y = seen[1];
      const z = seen[2];
      const near = nearOf(z, radius);
      dot(ctx, x, y, z, (o.partR + o.partRDepth * near) * k, 0.3 - 0.22 * near, 1);
    }
  }
}

/** Points of latitude rings on the unit sphere, pole to pole, with their ring. */
function latitudeRings(rings: number, density: number): Array<{ ring: number; lon: number; p: Vec }> {
  const out: Array<{ ring: number; lon: number; p: Vec }> = [];
  for (let e = 0; e <= rings; e++) {
    const lat = -Math.PI / 2 + (Math.PI * e) / rings;
    const n = Math.max(1, nearest(Math.abs(Math.cos(lat)) * density));
    for (let j = 0; j < n; j++) {
      const lon = (TAU * j) / n;
      out.push({ ring: e, lon, p: [Math.cos(lat) * Math.cos(lon), Math.sin(lat), Math.cos(lat) * Math.sin(lon)] });
    }
  }
  return out;
}

const sphereCache = new Map<string, ReturnType<typeof latitudeRings>>();
function sphere(rings: number, density: number) {
  const key = `${rings}:${density}`;
  let points = sphereCache.get(key);
  if (!points) {
    points = latitudeRings(rings, density);
    sphereCache.set(key, points);
  }
  return points;
}

const wrap = (a: number) => a - TAU * Math.floor((a + Math.PI) / TAU);

// globe (searching): a sphere of dots with a scanning meridian.
function globe(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const R = 0.82 * (S / 2);
  const v = view(0.5 * t, 0.4 + 0.06 * Math.sin(0.35 * t), c, c, R);
  const scan = t * (0.5 + 1.2 * o.scanMul);
  for (const { lon, p } of sphere(o.latRings, o.lonDensity)) {
    const seen = project(v, p[0], p[1], p[2]);
    const x = seen[0];
    const y = seen[1];
    const z = seen[2];
    const near = nearOf(z, 1);
    const g = wrap(lon + 0.5 * t - scan);
    const glow = Math.exp((-g * g) / 0.18) * Math.max(0, z);
    dot(ctx, x, y, z, (o.rBase + o.rDepth * near + o.rBoost * glow) * k, o.inkFar - o.inkSpan * near, o.dimBase + (1 - o.dimBase) * Math.min(1, glow));
  }
}

const STEP = 0.42;
const REST = 1.2;
const ease = (p: number) => 1 - (1 - Math.min(1, p / 0.7)) ** 3;

interface Move {
  axis: number;
  lo: number;
  angle: number;
}

function moves(count: number): Move[] {
  const out: Move[] = [];
  for (let i = 0; i < count; i++) {
    out.push({
      axis: Math.min(2, Math.floor(3 * hash(i, 2.3))),
      lo: -1 + 0.5 * Math.min(3, Math.floor(4 * hash(i, 5.9))),
      angle: (hash(i, 7.7) < 0.5 ? 1 : -1) * (Math.PI / 2),
    });
  }
  return out;
}

/** How far each move stands at time t (0 to 1), and which one is moving. */
export function rubikSchedule(count: number, t: number): { amounts: number[]; moving: number } {
  const period = 2 * count * STEP + REST;
  const at = ((t % period) + period) % period;
  const amounts = new Array<number>(count).fill(0);
  if (at < count * STEP) {
    const m = Math.floor(at / STEP);
    for (let i = 0; i < m; i++) amounts[i] = 1;
    amounts[m] = ease((at - m * STEP) / STEP);
    return { amounts, moving: m };
  }
  if (at < 2 * count * STEP) {
    const back = at - count * STEP;
    const step = Math.floor(back / STEP);
    const m = count - 1 - step;
    for (let i = 0; i < m; i++) amounts[i] = 1;
    amounts[m] = 1 - ease((back - step * STEP) / STEP);
    return { amounts, moving: m };
  }
  return { amounts, moving: -1 };
}

// rubik (solving): a sphere scrambled by slice turns, then unscrambled.
function rubik(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const R = 0.82 * (S / 2);
  const v = view(0.55 * t, 0.35 + 0.1 * Math.sin(0.9 * t), c, c, R);
  const list = moves(o.moveCount);
  const { amounts, moving } = rubikSchedule(list.length, t);
  const turns = list.map((m, i) => ({ ...m, cos: Math.cos(m.angle * amounts[i]), sin: Math.sin(m.angle * amounts[i]) }));
  for (const { p } of sphere(o.latRings, o.lonDensity)) {
    const q: Vec = [p[0], p[1], p[2]];
    let active = false;
    for (let i = 0; i < turns.length; i++) {
      const m = turns[i];
      if (amounts[i] === 0 && i !== moving) continue;
      const along = q[m.axis];
      if (along < m.lo || along >= m.lo + 0.5) continue;
      if (i === moving) active = true;
      const a = (m.axis + 1) % 3;
      const b = (m.axis + 2) % 3;
      const qa = q[a];
      const qb = q[b];
      q[a] = qa * m.cos - qb * m.sin;
      q[b] = qa * m.sin + qb * m.cos;
    }
    const seen = project(v, q[0], q[1], q[2]);
    const x = seen[0];
    const y = seen[1];
    const z = seen[2];
    const near = nearOf(z, 1);
    dot(ctx, x, y, z, (o.rBase + o.rDepth * near + (active ? o.rActive : 0)) * k, o.inkFar - o.inkSpan * near - (active ? 0.14 : 0), 1);
  }
}

// wave (listening): latitude rings swelling in turn.
function wave(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const R = 0.874 * (S / 2);
  const v = view(0.18 * t, 0.38, c, c, 1);
  const swell: number[] = [];
  for (let e = 0; e <= o.rings; e++) swell.push(0.62 * Math.sin(2.1 * t - 0.52 * e) + 0.38 * Math.sin(1.27 * t + 0.83 * e));
  for (const { ring, p } of sphere(o.rings, o.lonDensity)) {
    const f = swell[ring];
    const radius = R * (0.88 + 0.105 * f);
    const seen = project(v, p[0] * radius, p[1] * radius, p[2] * radius);
    const x = seen[0];
    const y = seen[1];
    const z = seen[2];
    const near = nearOf(z, R);
    const lift = Math.max(0, f);
    dot(ctx, x, y, z, (o.rBase + o.rDepth * near) * (1 + 0.4 * lift) * k, 0.66 - 0.56 * near - 0.1 * lift, 1);
  }
}

// web (connecting): drifting nodes, the lines between near ones, and signals travelling them.
function web(ctx: Ctx): void {
  const { S, c, k, t, o } = ctx;
  const radius = 0.8 * (S / 2) * o.spread;
  const v = view(0.12 * t, 0.32, c, c, radius);
  const nodes: Vec[] = [];
  for (let e = 0; e < o.nodeN; e++) {
    const p = fibonacci(e, o.nodeN);
    nodes.push(
      normalise([
        p[0] + 0.3 * (2 * noise(0.31 * e + 9, 0.24 * t) - 1),
        p[1] + 0.3 * (2 * noise(0.53 * e + 27, 0.21 * t) - 1),
        p[2] + 0.3 * (2 * noise(0.77 * e + 55, 0.27 * t) - 1),
      ]),
    );
  }
  const drawn = nodes.map((p) => project(v, p[0], p[1], p[2]).slice() as Vec);
  const width = Math.max(0.6, o.lineW * k);
  for (let i = 0; i < nodes.length; i++) {
    for (let j = i + 1; j < nodes.length; j++) {
      const a = nodes[i];
      const b = nodes[j];
      const distance = Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
      if (distance >= o.thr) continue;
      const near = (nearOf(drawn[i][2], 1) + nearOf(drawn[j][2], 1)) / 2;
      line(ctx, drawn[i][0], drawn[i][1], drawn[j][0], drawn[j][1], 0.42, (1 - distance / o.thr) * (0.3 + 0.55 * near), width);
    }
  }
  for (let e = 0; e < nodes.length; e++) {
    const [x, y, z] = drawn[e];
    const near = nearOf(z, 1);
    const pulse = 1 + 0.25 * Math.sin(1.4 * t + 2.7 * e);
    dot(ctx, x, y, z, (o.nodeR + o.nodeRDepth * near) * pulse * k, 0.55 - 0.45 * near, 1);
  }
  for (let j = 0; j < (o.signals ?? 0); j++) {
    const run = 0.55 * t + 7.31 * j;
    const n = Math.floor(run);
    const progress = fract(run);
    const from = Math.floor(hash(n, 3.1 * j + 1.7) * o.nodeN);
    const to = Math.floor(hash(n, 5.7 * j + 4.2) * o.nodeN);
    if (from === to) continue;
    const a = nodes[from];
    const b = nodes[to];
    const seen = project(v, a[0] + (b[0] - a[0]) * progress, a[1] + (b[1] - a[1]) * progress, a[2] + (b[2] - a[2]) * progress);
    const x = seen[0];
    const y = seen[1];
    const z = seen[2];
    const near = nearOf(z, 1);
    dot(ctx, x, y, z, (1.5 * o.nodeR + o.nodeRDepth * near) * k, 0.05, 0.5 + 0.5 * near);
  }
}

const DRAW: Readonly<Record<Mode, (ctx: Ctx) => void>> = {
  ring: band,
  ribbon: band,
  braid,
  morph,
  orbits,
  globe,
  rubik,
  wave,
  web,
};

/**
 * Far to near, equal depths kept in drawing order: what a stable sort by depth
 * gives, without the copies the built-in sort makes every frame.
 */
function sortByDepth(items: Dot[], spare: Dot[]): void {
  const n = items.length;
  let from = items;
  let to = spare;
  for (let width = 1; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let i = lo;
      let j = mid;
      let k = lo;
      while (i < mid && j < hi) to[k++] = from[j].z < from[i].z ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    const swap = from;
    from = to;
    to = swap;
  }
  if (from !== items) for (let i = 0; i < n; i++) items[i] = from[i];
}

/** The finished scene of a configuration on a canvas of size S at time t, drawn into a canvas's frame. */
export function sceneInto(frame: Frame, config: FigureConfig, S: number, t: number): Scene {
  const o = config.options;
  const ctx: Ctx = { S, c: S / 2, k: (S / 300) ** o.rsPow, t, o, frame, dots: 0, lines: 0 };
  DRAW[config.mode](ctx);
  const { dots, lines } = frame.scene;
  let shown = 0;
  for (let i = 0; i < ctx.dots; i++) {
    const d = frame.dots[i];
    if (d.a < 0.02) continue;
    if (d.r < o.rMin) d.r = o.rMin;
    dots[shown++] = d;
  }
  dots.length = shown;
  sortByDepth(dots, frame.spare);
  shown = 0;
  for (let i = 0; i < ctx.lines; i++) if (frame.lines[i].a >= 0.02) lines[shown++] = frame.lines[i];
  lines.length = shown;
  return frame.scene;
}

/** The finished scene of a configuration on a canvas of size S at time t, in arrays of its own. */
export function sceneAt(config: FigureConfig, S: number, t: number): Scene {
  return sceneInto(newFrame(), config, S, t);
}

/** The grey channel of a lightness: ink dark on a light theme, light on a dark one. */
export function channel(w: number, dark: boolean): number {
  const l = Math.min(1, Math.max(0, w));
  return nearest(255 * (dark ? 1 - l : l));
}

const GREYS = Array.from({ length: 256 }, (_, v) => `rgb(${v},${v},${v})`);
/** Opacity steps finer than the eye can tell on a dot of a few pixels. */
const ALPHA_STEPS = 64;

/**
 * Draws a scene: lines first, then dots far to near. Neighbouring dots of the
 * same grey and opacity go into one path, and a style is set only when it
 * changes: parsing a colour and filling a path per dot is most of a frame.
 */
export function paint(g: CanvasRenderingContext2D, scene: Scene, dark: boolean): void {
  for (const l of scene.lines) {
    g.strokeStyle = GREYS[channel(l.w, dark)];
    g.globalAlpha = Math.min(1, l.a);
    g.lineWidth = l.width;
    g.beginPath();
    g.moveTo(l.x1, l.y1);
    g.lineTo(l.x2, l.y2);
    g.stroke();
  }
  let grey = -1;
  let alpha = -1;
  let open = false;
  for (const d of scene.dots) {
    const v = channel(d.w, dark);
    const a = Math.round(Math.min(1, d.a) * ALPHA_STEPS);
    if (v !== grey || a !== alpha) {
      if (open) g.fill();
      if (v !== grey) g.fillStyle = GREYS[v];
      if (a !== alpha) g.globalAlpha = a / ALPHA_STEPS;
      grey = v;
      alpha = a;
      g.beginPath();
      open = true;
    }
    g.moveTo(d.x + d.r, d.y);
    g.arc(d.x, d.y, d.r, 0, TAU);
  }
  if (open) g.fill();
  g.globalAlpha = 1;
}
