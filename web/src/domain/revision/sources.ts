// The card sources every Revise view shares: all study sets and legacy cards,
// read once per local day from those files alone. Writers of study sets
// invalidate it (sourcesCache), and every subscribed view loads again. The
// readers load on first use, so the frame's first bundle carries none of them.
import type { LegacyCard, StudySet } from './types';
import { cachedSources, type ReviseSources } from './sourcesCache';

export { invalidateReviseSources, reviseSourcesVersion, useReviseSourcesVersion, type ReviseSources } from './sourcesCache';

/** All study sets and legacy cards for a day; a part that fails reads as empty. */
export function reviseSources(today: string): Promise<ReviseSources> {
  return cachedSources(today, () =>
    // One listing and one read of just the set and cards.md files serves both
    // parts: the count of cards due needs no other note of the folder.
    import('./studySets')
      .then(({ deckNotes, setsOf, legacyOf }) => {
        const notes = deckNotes();
        const part = <T>(make: (read: Awaited<typeof notes>) => T[]) => notes.then(make).catch(() => [] as T[]);
        return Promise.all([part<StudySet>((n) => setsOf(n)), part<LegacyCard>((n) => legacyOf(n, null, today))]);
      })
      .then(([sets, legacy]) => ({ sets, legacy })),
  );
}
