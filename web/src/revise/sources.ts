// The card sources every Revise view shares: all study sets and legacy cards,
// read once per local day. Writers of study sets invalidate it (sourcesCache),
// and every subscribed view loads again. The readers load on first use, so the
// frame's first bundle carries none of them.
import type { LegacyCard, StudySet } from './types';
import { cachedSources, type ReviseSources } from './sourcesCache';

export { invalidateReviseSources, reviseSourcesVersion, subscribeReviseSources, type ReviseSources } from './sourcesCache';

/** All study sets and legacy cards for a day; a part that fails reads as empty. */
export function reviseSources(today: string): Promise<ReviseSources> {
  return cachedSources(today, () =>
    import('./studySets')
      .then(({ listSets, legacyCards }) =>
        Promise.all([listSets().catch(() => [] as StudySet[]), legacyCards(null, today).catch(() => [] as LegacyCard[])]),
      )
      .then(([sets, legacy]) => ({ sets, legacy })),
  );
}
