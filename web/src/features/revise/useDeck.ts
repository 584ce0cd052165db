// The page's one picture of the deck for the chosen unit: every set, the
// unit's sets, its queue, the cards waiting for approval and the next due day.
import { useEffect, useMemo } from 'react';
import {
  buildDeck,
  migrate,
  pendingCards,
  queueOf,
  useReviewStore,
  useReviseSources,
  useStudySets,
  writeStore,
  type DeckEntry,
  type ReviewStore,
  type StudySet,
} from '@/domain/revision';

export interface DeckState {
  sets: StudySet[];
  unitSets: StudySet[];
  store: ReviewStore;
  deck: DeckEntry[];
  unitDeck: DeckEntry[];
  queue: DeckEntry[];
  pending: DeckEntry[];
  nextDue: string | null;
  loading: boolean;
  error: string | null;
  reload(): void;
}

export function useDeck(unit: string | null, day: Date, today: string): DeckState {
  const { sets, loading: setsLoading, error, reload } = useStudySets(null);
  const { sources, loading: legacyLoading } = useReviseSources(day);
  const store = useReviewStore();
  const legacy = useMemo(() => sources?.legacy ?? [], [sources]);
  const unitSets = useMemo(() => (unit ? sets.filter((s) => s.unit === unit) : sets), [sets, unit]);
  const unitLegacy = useMemo(() => (unit ? legacy.filter((c) => c.unit === unit) : legacy), [legacy, unit]);
  const deck = useMemo(() => buildDeck(sets, store, today, legacy), [sets, store, today, legacy]);
  const unitDeck = useMemo(() => (unit ? buildDeck(unitSets, store, today, unitLegacy) : deck), [unit, unitSets, store, today, unitLegacy, deck]);
  const queue = useMemo(() => queueOf(unitDeck, today), [unitDeck, today]);
  const pending = useMemo(() => pendingCards(unitSets, store, today), [unitSets, store, today]);
  const nextDue = useMemo(() => {
    let next: string | null = null;
    for (const e of unitDeck) if (e.schedule.due > today && (next === null || e.schedule.due < next)) next = e.schedule.due;
    return next;
  }, [unitDeck, today]);

  useEffect(() => {
    if (setsLoading || legacyLoading) return;
    const moved = migrate(store, deck);
    if (moved.changed) writeStore(moved.store);
  }, [deck, store, setsLoading, legacyLoading]);

  return { sets, unitSets, store, deck, unitDeck, queue, pending, nextDue, loading: setsLoading && sets.length === 0, error, reload };
}
