// The day's card sources, held once for every Revise view, and the version
// that writers of study sets raise. It imports no reader, so the writers can
// invalidate it without reaching back to what reads.
import type { LegacyCard, StudySet } from './types';
import { bump, createChanges, useStore } from '@/ui/store';

export interface ReviseSources {
  sets: StudySet[];
  legacy: LegacyCard[];
}

let cache: { day: string; promise: Promise<ReviseSources> } | null = null;
const version = createChanges();

/** The day's sources, loading them with `load` when the day has none yet. */
export function cachedSources(today: string, load: () => Promise<ReviseSources>): Promise<ReviseSources> {
  if (cache && cache.day === today) return cache.promise;
  const promise = load();
  cache = { day: today, promise };
  return promise;
}

export function invalidateReviseSources(): void {
  cache = null;
  bump(version);
}

export function reviseSourcesVersion(): number {
  return version.getState();
}

/** The sources' version, moving on with every invalidation. */
export function useReviseSourcesVersion(): number {
  return useStore(version);
}
