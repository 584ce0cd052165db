process.env.TZ = 'Australia/Sydney';
import { beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { installTestEnv, ROOT, type TestEnv } from '@/notes/testing';
import { useReviseDueCount, useStudySets, useUnitReviseGlance } from './hooks';
import { STORE_KEY, approve, cardKey, readStore, writeStore } from './schedule';
import { invalidateReviseSources } from './sources';
import { fileCards, listSets } from './studySets';
import { deleteSetAndForget } from './setRemoval';

let env: TestEnv;
const day = new Date(2025, 2, 4);

beforeEach(() => {
  env = installTestEnv();
  localStorage.clear();
  invalidateReviseSources();
});

describe('due counts', () => {
  it('counts due cards over every unit, leaves unapproved ones out, and follows filing and approval', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/cells.md`, '# Cells\n## Cards\n### Q1\nA\n### Q2\nB\n');
    env.files.put(`${ROOT}/CHEM2002/Lectures/Week 03/cards.md`, '## Old\nBack\n<!-- tessel-sr due=2025-02-01 interval=6 ease=2.5 reps=2 lapses=0 grade=4 -->\n');
    const { result } = renderHook(() => useReviseDueCount(day));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current).toEqual({ due: 3, minutes: 1, sets: 1, loading: false });
    // The legacy schedule moved to its card key when the deck was built.
    await waitFor(() => expect(readStore()[cardKey('CHEM2002', 'Old')]).toMatchObject({ interval: 6 }));

    await act(async () => {
      await fileCards({ unit: 'BIOL1001', source: 'Pim: deck' }, [{ front: 'New', back: 'x' }]);
    });
    await waitFor(() => expect(result.current.sets).toBe(2));
    expect(result.current.due).toBe(3);
    act(() => writeStore(approve(readStore(), [cardKey('BIOL1001', 'New')], '2025-03-04')));
    expect(result.current.due).toBe(4);
    expect(localStorage.getItem(STORE_KEY)).toContain(cardKey('BIOL1001', 'New'));

    const unit = renderHook(() => useUnitReviseGlance('chem2002', day));
    await waitFor(() => expect(unit.result.current.loading).toBe(false));
    expect(unit.result.current.due).toBe(1);
    expect([...unit.result.current.weeks]).toEqual([3]);
  });

  it('counts nothing without a notes folder', async () => {
    env.desktop = false;
    const { result } = renderHook(() => useReviseDueCount(day));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current).toEqual({ due: 0, minutes: 0, sets: 0, loading: false });
    const sets = renderHook(() => useStudySets(['BIOL1001']));
    await waitFor(() => expect(sets.result.current.loading).toBe(false));
    expect(sets.result.current).toMatchObject({ sets: [], error: null });
  });
});

describe('deleting a set', () => {
  it('forgets its cards\' history but keeps a question another set still asks', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/a.md`, '# A\n## Cards\n### Shared\nx\n### Only here\ny\n');
    env.files.put(`${ROOT}/BIOL1001/Revise/b.md`, '# B\n## Cards\n### shared\nz\n');
    const shared = cardKey('BIOL1001', 'Shared');
    const only = cardKey('BIOL1001', 'Only here');
    const graded = { due: '2025-03-10', interval: 6, ease: 2.5, reps: 2, lapses: 0, lastGrade: 4 };
    writeStore({ [shared]: graded, [only]: graded, 'BIOL1001/Revise/a.md#shared': graded, other: graded });
    const a = (await listSets()).find((s) => s.title === 'A')!;
    await deleteSetAndForget(a, '2025-03-04');
    expect(env.files.text(`${ROOT}/BIOL1001/Revise/a.md`)).toBeUndefined();
    expect(Object.keys(readStore()).sort()).toEqual([shared, 'other'].sort());
  });
});
