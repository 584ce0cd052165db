// The day's card sources, held once for every Revise view, and the version
// that writers of study sets raise. It imports no reader, so the writers can
// invalidate it without reaching back to what reads.
import type { LegacyCard, StudySet } from './types';

export interface ReviseSources {
  sets: StudySet[];
  legacy: LegacyCard[];
}

let cache: { day: string; promise: Promise<ReviseSources> } | null = null;
let version = 0;
const subscribers = new Set<() => void>();

/** The day's sources, loading them with `load` when the day has none yet. */
export function cachedSources(today: string, load: () => Promise<ReviseSources>): Promise<ReviseSources> {
  if (cache && cache.day === today) return cache.promise;
  const promise = load();
  cache = { day: today, promise };
  return promise;
}

export function invalidateReviseSources(): void {
  cache = null;
  version += 1;
  for (const subscriber of [...subscribers]) subscriber();
}

export function reviseSourcesVersion(): number {
  return version;
}

export function subscribeReviseSources(listener: () => void): () => void {
  subscribers.add(listener);
  return () => {
    subscribers.delete(listener);
  };
}
