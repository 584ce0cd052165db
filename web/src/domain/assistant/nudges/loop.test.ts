import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Assessment, TimetableEvent } from '@/domain/study';
import type { UnitBlock } from '@/domain/planning/blocks';
import type { NudgeInput } from './builder';
import { MARKS_KEY, NudgeLoop, gatherNudgeInput, readNotifiedMarks, rememberMarks, type NudgeLoopDeps } from './loop';

const NOW = new Date(2026, 2, 10, 9, 0);
const later = (minutes: number) => new Date(NOW.getTime() + minutes * 60_000);

function deps(lists: NudgeInput[], answers: { seed?: boolean; posted?: (id: string) => boolean } = {}) {
  const calls = { seeds: [] as string[][], posts: [] as Array<[string, number]>, remembered: [] as string[] };
  let pass = 0;
  const d: NudgeLoopDeps = {
    now: () => NOW,
    input: () => lists[Math.min(pass++, lists.length - 1)],
    seed: vi.fn(async (ids: string[]) => {
      calls.seeds.push(ids);
      return answers.seed ?? true;
    }),
    notify: vi.fn(async (id: string, _t: string, _b: string, minutes: number) => {
      calls.posts.push([id, minutes]);
      return answers.posted ? answers.posted(id) : true;
    }),
    remember: (ids) => calls.remembered.push(...ids),
  };
  return { d, calls };
}

const empty: NudgeInput = { now: NOW, classes: [], assessments: [], marks: [], blocks: [] };
const withMark: NudgeInput = { ...empty, marks: [{ id: 'm1', unit: 'ABCD1234' }] };
const withDue: NudgeInput = { ...withMark, assessments: [{ id: 'a1', unit: 'ABCD1234', name: 'Essay', due: later(60) }] };

describe('NudgeLoop', () => {
  it('seeds the first list that is not empty and posts nothing in that pass', async () => {
    const { d, calls } = deps([empty, withMark, withDue]);
    const loop = new NudgeLoop(d);
    await loop.pass();
    expect(calls.seeds).toEqual([]);
    await loop.pass();
    expect(calls.seeds).toEqual([['mark:m1']]);
    expect(calls.posts).toEqual([]);
    // Seeded marks are announced for good.
    expect(calls.remembered).toEqual(['m1']);
    await loop.pass();
    expect(calls.seeds).toHaveLength(1);
    expect(calls.posts).toEqual([
      ['mark:m1', 540],
      ['due:a1', 540],
    ]);
  });

  it('posts in the same pass when seeding had already happened', async () => {
    const { d, calls } = deps([withDue], { seed: false, posted: (id) => id !== 'mark:m1' });
    const loop = new NudgeLoop(d);
    const posted = await loop.pass();
    expect(calls.seeds).toEqual([['mark:m1', 'due:a1']]);
    expect(posted.map((n) => n.id)).toEqual(['due:a1']);
    // A mark the command held back is not remembered, so it is offered again.
    expect(calls.remembered).toEqual([]);
    await loop.pass();
    expect(calls.seeds).toHaveLength(1);
  });

  it('remembers the marks that were posted', async () => {
    const { d, calls } = deps([withDue], { seed: false });
    await new NudgeLoop(d).pass();
    expect(calls.remembered).toEqual(['m1']);
  });
});

describe('marks already announced', () => {
  beforeEach(() => localStorage.clear());

  it('reads what it wrote and shrugs off a damaged value', () => {
    expect(readNotifiedMarks()).toEqual(new Set());
    rememberMarks(['a', 'b']);
    rememberMarks(['b', 'c']);
    expect([...readNotifiedMarks()]).toEqual(['a', 'b', 'c']);
    localStorage.setItem(MARKS_KEY, '{"a":1');
    expect(readNotifiedMarks()).toEqual(new Set());
    localStorage.setItem(MARKS_KEY, '["x", 3, null]');
    expect(readNotifiedMarks()).toEqual(new Set(['x']));
  });
});

describe('gatherNudgeInput', () => {
  const base = { dueText: '', weight: 10, group: '', url: null, ai: 'na' as const };
  const assessments: Assessment[] = [
    { ...base, id: 'open', unit: 'ABCD1234', name: 'Essay', due: later(60).toISOString(), status: 'todo', mark: null },
    { ...base, id: 'doing', unit: 'ABCD1234', name: 'Draft', due: later(90).toISOString(), status: 'doing', mark: null },
    { ...base, id: 'undated', unit: 'ABCD1234', name: 'Quiz', due: null, status: 'todo', mark: null },
    { ...base, id: 'sent', unit: 'ABCD1234', name: 'Lab', due: later(30).toISOString(), status: 'submitted', mark: null },
    { ...base, id: 'canvas', unit: 'ABCD1234', name: 'Test', due: null, status: 'marked', mark: 70, released: true },
    { ...base, id: 'typed', unit: 'ABCD1234', name: 'Test 2', due: null, status: 'marked', mark: 60 },
    { ...base, id: 'manual:1', unit: 'ABCD1234', name: 'Mine', due: null, status: 'marked', mark: 80, manual: true },
    { ...base, id: 'told', unit: 'ABCD1234', name: 'Test 3', due: null, status: 'marked', mark: 50, released: true },
  ];
  const events: TimetableEvent[] = [
    { uid: 'today', start: later(10).toISOString(), end: later(70).toISOString(), title: 'Lecture', unit: 'ABCD1234', where: null },
    { uid: 'allday', start: later(5).toISOString(), end: later(5).toISOString(), title: 'Open day', unit: null, where: null, allDay: true },
    { uid: 'tomorrow', start: later(24 * 60).toISOString(), end: later(25 * 60).toISOString(), title: 'Lecture', unit: 'ABCD1234', where: null },
    { uid: 'bad', start: 'soon', end: 'later', title: 'Lecture', unit: 'ABCD1234', where: null },
  ];
  const blocks: UnitBlock[] = [
    { unit: 'ABCD1234', block: { id: 'b1', title: 'Review', date: '2026-03-10', start: '09:05', end: '10:00' } as UnitBlock['block'] },
    { unit: '', block: { id: 'b2', title: 'Free', date: '2026-03-10', start: '9:75', end: '10:00' } as UnitBlock['block'] },
  ];

  it('takes Canvas-released marks not yet announced, open dated deadlines, today’s timed classes and readable blocks', () => {
    const input = gatherNudgeInput(NOW, { events, assessments }, blocks, new Set(['told']));
    expect(input.marks).toEqual([{ id: 'canvas', unit: 'ABCD1234' }]);
    expect(input.assessments.map((a) => a.id)).toEqual(['open', 'doing']);
    expect(input.classes.map((c) => c.key)).toEqual(['today']);
    expect(input.blocks).toEqual([{ id: 'b1', title: 'Review', unit: 'ABCD1234', start: new Date(2026, 2, 10, 9, 5) }]);
  });
});
