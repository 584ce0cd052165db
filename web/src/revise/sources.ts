// The card sources every Revise view shares: all study sets and legacy cards,
// read once per local day. Writers of study sets invalidate it, and every
// subscribed view loads again. The readers load on first use, so the frame's
// first bundle carries none of them.
import type { LegacyCard, StudySet } from './types';
import { bump, createChanges, useStore } from '@/ui/store';

export interface ReviseSources {
  sets: StudySet[];
  legacy: LegacyCard[];
}

let cache: { day: string; promise: Promise<ReviseSources> } | null = null;
const version = createChanges();

/** All study sets and legacy cards for a day; a part that fails reads as empty. */
export function reviseSources(today: string): Promise<ReviseSources> {
  if (cache && cache.day === today) return cache.promise;
  const promise = import('./studySets').then(({ listSets, legacyCards }) =>
    Promise.all([listSets().catch(() => [] as StudySet[]), legacyCards(null, today).catch(() => [] as LegacyCard[])]),
  ).then(([sets, legacy]) => ({ sets, legacy }));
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
