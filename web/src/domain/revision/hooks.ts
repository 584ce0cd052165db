// The hooks the shell and the Revise pages read: study sets, the review
// store, and the due-count glances.
import { useEffect, useState } from 'react';
import { useFirstFramePainted } from '@/ui/useFirstFramePainted';
import { dayKey } from './dates';
import { buildDeck, isDue, minutesFor, migrate, queueOf, useReviewStore, writeStore } from './schedule';
import { reviseSources, useReviseSourcesVersion, type ReviseSources } from './sources';
import type { StudySet } from './types';

export { useReviewStore };

export function useSourcesVersion(): number {
  return useReviseSourcesVersion();
}

/** The shared sources of a day, reloaded whenever a writer invalidates them. */
export function useReviseSources(day: Date): { sources: ReviseSources | null; loading: boolean } {
  const today = dayKey(day);
  const version = useSourcesVersion();
  const [state, setState] = useState<{ key: string; sources: ReviseSources } | null>(null);
  const key = `${today}|${version}`;
  // The cards due are read once the workspace's first frame is on screen.
  const painted = useFirstFramePainted();
  useEffect(() => {
    if (!painted) return;
    let live = true;
    reviseSources(today).then(
      (sources) => live && setState({ key, sources }),
      () => live && setState({ key, sources: { sets: [], legacy: [] } }),
    );
    return () => {
      live = false;
    };
  }, [today, key, painted]);
  return { sources: state?.sources ?? null, loading: state?.key !== key };
}

export interface ReviseDue {
  due: number;
  minutes: number;
  sets: number;
  loading: boolean;
}

/** Cards due on a day over every unit, the time they take and the number of sets. */
export function useReviseDueCount(day: Date): ReviseDue {
  const today = dayKey(day);
  const store = useReviewStore();
  const { sources, loading } = useReviseSources(day);
  const deck = sources ? buildDeck(sources.sets, store, today, sources.legacy) : [];
  useEffect(() => {
    if (!sources) return;
    const moved = migrate(store, deck);
    if (moved.changed) writeStore(moved.store);
    // The deck follows from the store and sources named here.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sources, store, today]);
  const due = queueOf(deck, today);
  return { due: due.length, minutes: minutesFor(due), sets: sources?.sets.length ?? 0, loading };
}

/** One unit's cards due on a day and the weeks that have cards. */
export function useUnitReviseGlance(unit: string, day: Date): { due: number; weeks: Set<number>; loading: boolean } {
  const today = dayKey(day);
  const store = useReviewStore();
  const { sources, loading } = useReviseSources(day);
  const code = unit.toUpperCase();
  const sets = sources?.sets.filter((s) => s.unit === code) ?? [];
  const legacy = sources?.legacy.filter((c) => c.unit === code) ?? [];
  const deck = buildDeck(sets, store, today, legacy);
  const weeks = new Set(deck.flatMap((e) => (e.week === null ? [] : [e.week])));
  return { due: deck.filter((e) => isDue(e.schedule, today)).length, weeks, loading };
}

/** Study sets of the given units (all when none is given). */
export function useStudySets(units?: readonly string[] | null): { sets: StudySet[]; loading: boolean; error: string | null; reload(): void } {
  const version = useSourcesVersion();
  const [counter, setCounter] = useState(0);
  const [state, setState] = useState<{ sets: StudySet[]; loading: boolean; error: string | null }>({ sets: [], loading: true, error: null });
  const unitKey = units ? units.join('\n') : null;
  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    import('./studySets')
      .then(({ listSets }) => listSets(unitKey === null ? null : unitKey ? unitKey.split('\n') : []))
      .then(
        (sets) => live && setState({ sets, loading: false, error: null }),
        (error: unknown) =>
          live && setState((s) => ({ ...s, loading: false, error: error instanceof Error && error.message ? error.message : 'Could not read your study sets' })),
      );
    return () => {
      live = false;
    };
  }, [unitKey, version, counter]);
  return { ...state, reload: () => setCounter((n) => n + 1) };
}
