// The hurdles the student records: a minimum mark per assessment, kept in the
// web view's local storage and shared by every view that reads them.
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';

export const HURDLES_KEY = 'tessel-hurdles';
export type Hurdles = Readonly<Record<string, number>>;

const EMPTY: Hurdles = Object.freeze({});
let cache: Hurdles | null = null;
// Other windows' changes are heard only while someone follows the map.
const changes = whileWatched(createChanges(), () =>
  onStorageKey(HURDLES_KEY, () => {
    cache = null;
    bump(changes);
  }),
);

function parse(raw: string | null): Hurdles {
  if (!raw) return EMPTY;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return EMPTY;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return EMPTY;
  const out: Record<string, number> = {};
  for (const [id, min] of Object.entries(value)) {
    if (typeof min === 'number' && Number.isFinite(min) && min >= 0 && min <= 100) out[id] = min;
  }
  return Object.freeze(out);
}

export function readHurdles(): Hurdles {
  if (cache) return cache;
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(HURDLES_KEY);
  } catch {
    raw = null;
  }
  cache = parse(raw);
  return cache;
}

/** Records a hurdle, clamped to 0..100 and rounded; none or a value that is not finite removes it. */
export function setHurdle(id: string, value: number | null | undefined): void {
  const next: Record<string, number> = { ...readHurdles() };
  if (value === null || value === undefined || !Number.isFinite(value)) delete next[id];
  else next[id] = Math.round(Math.min(100, Math.max(0, value)));
  cache = Object.freeze(next);
  try {
    localStorage.setItem(HURDLES_KEY, JSON.stringify(next));
  } catch {
    // The hurdle still holds for this page; it is only not kept.
  }
  bump(changes);
}

export function subscribeHurdles(fn: () => void): () => void {
  return changes.subscribe(fn);
}

export function useHurdles(): Hurdles {
  return useStore(changes, readHurdles);
}

/** For tests: forget the cached map. */
export function resetHurdleCache(): void {
  cache = null;
}
