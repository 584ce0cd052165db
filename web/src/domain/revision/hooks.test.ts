process.env.TZ = 'Australia/Sydney';
import { beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { getIndex, MAX_NOTE_BYTES } from '@/domain/notes/vaultIndex';
import { useReviseDueCount, useStudySets, useUnitReviseGlance } from './hooks';
import { STORE_KEY, approve, cardKey, readStore, writeStore } from './schedule';
import { invalidateReviseSources, reviseSources } from './sources';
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

  it('reads only the set and cards.md files, and counts what the whole index gives', async () => {
    // Sets and cards.md files the count must see, beside what it must leave out as the index does.
    const deck = {
      'BIOL1001/Revise/cells.md': '# Cells\n## Cards\n### Q1\nA\n### Q2\nB\n',
      'BIOL1001/revise/Genes.md': '---\nunit: biol1001\n---\n# Genes\n## Cards\n### G\nx\n',
      'CHEM2002/Lectures/Week 03/cards.md': '## Old\nBack\n<!-- tessel-sr due=2025-02-01 interval=6 ease=2.5 reps=2 lapses=0 grade=4 -->\n## New\nFront\n',
      'CHEM2002/Tutorials/Week 2/Cards.md': '## Later\nBack\n<!-- tessel-sr due=2025-04-01 interval=20 ease=2.5 reps=4 lapses=0 -->\n',
      'PHYS1001/Revise/units-with-a-unit-file.md': '# P\n## Cards\n### P1\ny\n',
    };
    for (const [rel, text] of Object.entries(deck)) env.files.put(`${ROOT}/${rel}`, text);
    env.files.put(`${ROOT}/PHYS1001/_unit.md`, '# Physics\n');
    env.files.put(`${ROOT}/Elsewhere/Revise/not-included.md`, '# E\n## Cards\n### E1\nz\n');
    env.files.put(`${ROOT}/BIOL1001/Revise/too-large.md`, `# L\n## Cards\n### L1\n${'x'.repeat(MAX_NOTE_BYTES)}\n`);
    env.files.put(`${ROOT}/.trash/Revise/hidden.md`, '# H\n## Cards\n### H1\nz\n');
    env.files.put(`${ROOT}/node_modules/Revise/skipped.md`, '# S\n## Cards\n### S1\nz\n');
    for (let n = 0; n < 40; n += 1) env.files.put(`${ROOT}/BIOL1001/Lectures/Week ${(n % 12) + 1}/note-${n}.md`, `# Note ${n}\n## Cards\n### not a set\nq\n`);
    env.settings.vaultInclude = 'BIOL1001, CHEM2002';

    const narrow = renderHook(() => useReviseDueCount(day));
    await waitFor(() => expect(narrow.result.current.loading).toBe(false));
    expect(env.files.reads).toBe(Object.keys(deck).length);
    const fromFiles = narrow.result.current;
    const sourcesFromFiles = await reviseSources('2025-03-04');
    expect(fromFiles).toEqual({ due: 6, minutes: 2, sets: 3, loading: false });

    // The same day read through a full, fresh index.
    localStorage.clear();
    invalidateReviseSources();
    await getIndex(true);
    const reads = env.files.reads;
    const whole = renderHook(() => useReviseDueCount(day));
    await waitFor(() => expect(whole.result.current.loading).toBe(false));
    expect(env.files.reads).toBe(reads);
    expect(whole.result.current).toEqual(fromFiles);
    expect(await reviseSources('2025-03-04')).toEqual(sourcesFromFiles);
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
