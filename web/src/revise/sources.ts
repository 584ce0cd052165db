// The card sources every Revise view shares: all study sets and legacy cards,
// read once per local day from those files alone. Writers of study sets
// invalidate it, and every subscribed view loads again. The readers load on
// first use, so the frame's first bundle carries none of them.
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
  // One listing and one read of just the set and cards.md files serves both
  // parts: the count of cards due needs no other note of the folder.
  const promise = import('./studySets').then(({ deckNotes, setsOf, legacyOf }) => {
    const notes = deckNotes();
    const part = <T>(make: (read: Awaited<typeof notes>) => T[]) => notes.then(make).catch(() => [] as T[]);
    return Promise.all([part<StudySet>((n) => setsOf(n)), part<LegacyCard>((n) => legacyOf(n, null, today))]);
  }).then(([sets, legacy]) => ({ sets, legacy }));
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
