// The hurdles the student records: a minimum mark per assessment, kept in the
// web view's local storage and shared by every view that reads them.
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';
import { storeText, withRoom } from '@/platform/shell/keep';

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

function withHurdle(id: string, value: number | null | undefined): Record<string, number> {
  const next: Record<string, number> = { ...readHurdles() };
  if (value === null || value === undefined || !Number.isFinite(value)) delete next[id];
  else next[id] = Math.round(Math.min(100, Math.max(0, value)));
  return next;
}

/**
 * Records a hurdle, clamped to 0..100 and rounded; none or a value that is
 * not finite removes it. False when the write did not land: then the map is
 * as it was, here too, so no view shows a hurdle a restart would lose.
 */
export function setHurdle(id: string, value: number | null | undefined): boolean {
  const next = withHurdle(id, value);
  if (!storeText(HURDLES_KEY, JSON.stringify(next))) return false;
  cache = Object.freeze(next);
  bump(changes);
  return true;
}

/** Records a hurdle (as `setHurdle`) once the disk has room for it; false when nothing was stored. */
export function keepHurdle(id: string, value: number | null | undefined): Promise<boolean> {
  return withRoom(JSON.stringify(withHurdle(id, value)).length + HURDLES_KEY.length, () => setHurdle(id, value));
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
