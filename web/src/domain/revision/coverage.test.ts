import { beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { weeksOfModules, type ModuleTree } from '@/domain/canvas/materials';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import {
  cardsByWeek,
  deckToCoverageCards,
  gaps,
  nextAction,
  noteFacts,
  summarise,
  unitCoverage,
  useCoverage,
  weekRecords,
  type NoteFacts,
  type WeekRecord,
} from './coverage';
import { buildDeck, newSchedule } from './schedule';
import type { Schedule } from './types';

const TODAY = '2025-03-04';
const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');

function tree(modules: Array<{ name: string; items: Array<[string, string?]> }>): ModuleTree {
  const records = modules.map((m, i) => ({
    id: String(i),
    name: m.name,
    position: i,
    week: null as number | null,
    itemCount: m.items.length,
    items: m.items.map(([title, type], j) => ({
      id: `${i}-${j}`,
      type: (type ?? 'File') as never,
      title,
      contentId: null,
      pageUrl: null,
      htmlUrl: null,
      externalUrl: null,
      position: j,
      indent: 0,
      fileIds: [],
      fileIdsError: null,
      kind: 'Materials' as const,
    })),
  }));
  for (const { module, week } of weeksOfModules(records)) module.week = week;
  return { unitCode: 'BIOL1001', courseId: '1', modules: records, fileItemCount: 0, pageFileCount: 0, fetchedAt: '' };
}

const facts = (path: string, text: string) => noteFacts(path, text) as NoteFacts;

describe('note facts', () => {
  it('reads session notes, their words, the assistant mark and revision flags', () => {
    const table: Array<[string, string, Partial<NoteFacts> | null]> = [
      ['BIOL1001/Lectures/Week 03/notes.md', '---\nunit: BIOL1001\n---\n# Osmosis\n\nwater moves here', { unit: 'BIOL1001', kind: 'lecture', week: 3, file: 'notes', words: 5, ai: false, flagged: false, headings: ['Osmosis'] }],
      ['/biol1001/tutorials/wk3/Attempt.md', 'a b', { unit: 'BIOL1001', kind: 'tutorial', week: 3, file: 'attempt', words: 2 }],
      ['BIOL1001/Lectures/Week 03/my thoughts.md', 'x', { file: 'other' }],
      ['BIOL1001/Lectures/Week 03/summary.md', '---\ngenerated_by: "Tessel-AI"\n  Revise :  YES  \n---\nbody', { ai: true, flagged: true }],
      ['BIOL1001/Lectures/Week 03/notes.md', '---\nexam_revision: true\n---\n', { flagged: true }],
      ['BIOL1001/Lectures/Week 03/notes.md', 'tagged #revise here', { flagged: true }],
      ['BIOL1001/Lectures/Week 03/notes.md', '#revise_later #Revise x#revise', { flagged: false }],
      ['BIOL1001/Lectures/Week 03/notes.md', '---\nrevise: maybe\n---\n', { flagged: false }],
      ['BIOL1001/Lectures/Week 03/cards.md', '## Q\nA', null],
      ['BIOL1001/Lectures/Intro/notes.md', 'x', null],
      ['BIOL1001/Lectures/Week 14/notes.md', 'x', null],
      ['BIOL1001/Revise/Week 03.md', 'x', null],
    ];
    for (const [path, text, expected] of table) {
      const got = noteFacts(path, text);
      if (expected === null) expect(got, path).toBeNull();
      else expect(got, `${path} ${text}`).toMatchObject(expected);
    }
    expect(facts('U/Lectures/Week 01/notes.md', Array.from({ length: 20 }, (_, i) => `## H${i}`).join('\n')).headings).toHaveLength(12);
  });
});

describe('week records and scores', () => {
  const canvas = tree([
    { name: 'Assessment information', items: [['Exam guide'], ['Tutorial rubric']] },
    { name: 'Week 1: Cells', items: [['Slides'], ['Tutorial 1 sheet'], ['Part A', 'SubHeader']] },
    { name: 'Week 2: Membranes', items: [['Slides'], ['Problem  set 2'], ['Workshop questions']] },
  ]);

  it('scores each week from own notes, an attempt and cards', () => {
    const notes = [
      facts('BIOL1001/Lectures/Week 01/notes.md', words(150)),
      facts('BIOL1001/Tutorials/Week 01/attempt.md', 'my answer'),
      facts('BIOL1001/Lectures/Week 02/notes.md', words(60)),
      facts('BIOL1001/Lectures/Week 02/summary.md', `---\ngenerated_by: tessel-ai\nrevise: yes\n---\n${words(500)}`),
      facts('BIOL1001/Tutorials/Week 02/notes.md', words(300)),
      facts('BIOL1001/Lectures/Week 05/extra.md', words(10)),
    ];
    const cards = cardsByWeek(
      [
        { week: 1, schedule: newSchedule(TODAY) },
        { week: 5, schedule: { ...newSchedule('2025-03-09'), lastGrade: 1, lapses: 1 } },
      ],
      TODAY,
    );
    const weeks = weekRecords(canvas, notes, cards, new Map([[5, 2]]));
    const view = weeks.map((w) => ({ week: w.week, items: w.items.length, tut: w.tutorialItems.length, own: w.ownWords, ai: w.aiFiles, score: w.score, status: w.status, missing: w.missing }));
    expect(view).toEqual([
      { week: 1, items: 2, tut: 1, own: 150, ai: 0, score: 4, status: 'covered', missing: ['No review of the attempt'] },
      { week: 2, items: 3, tut: 2, own: 60, ai: 1, score: 1, status: 'thin', missing: ['Notes are 60 words', 'Tutorial not attempted', 'No flashcards', 'Flagged for revision'] },
      { week: 5, items: 0, tut: 0, own: 10, ai: 0, score: 2, status: 'thin', missing: ['Notes are 10 words', '3 answered wrong'] },
    ]);
    expect(weeks[0]).toMatchObject({ cards: 1, cardsDue: 1, attempt: true, review: false, label: 'Week 01' });
  });

  it('summarises a unit', () => {
    const w = (week: number, status: WeekRecord['status'], score: number, cardsDue = 0) => ({ week, status, score, cardsDue }) as WeekRecord;
    const weeks = [w(1, 'covered', 4, 2), w(2, 'covered', 3), w(3, 'covered', 3), w(4, 'covered', 4, 1), w(5, 'thin', 2), w(6, 'thin', 1), w(7, 'missing', 0), w(8, 'missing', 0)];
    const summary = summarise(weeks);
    expect({ ...summary, worst: summary.worst?.week }).toEqual({ weeks: 8, covered: 4, thin: 2, missing: 2, percent: 63, cardsDue: 3, worst: 7 });
    expect(summarise([])).toEqual({ weeks: 0, covered: 0, thin: 0, missing: 0, percent: 0, cardsDue: 0, worst: null });
  });
});

describe('gaps and the next action', () => {
  const week = (over: Partial<WeekRecord>): WeekRecord =>
    ({ week: 1, label: 'Week 01', items: [], tutorialItems: [], ownWords: 200, attempt: true, flagged: false, wrong: 0, cards: 1, ...over }) as WeekRecord;

  it('ranks gaps by severity, then week', () => {
    const ranked = gaps([
      week({ week: 1, ownWords: 0, items: [{}, {}, {}] as never, cards: 0 }),
      week({ week: 2, ownWords: 0, cards: 0 }),
      week({ week: 3, ownWords: 50 }),
      week({ week: 4, attempt: false, tutorialItems: [{}] as never }),
      week({ week: 5, wrong: 3, flagged: true }),
      week({ week: 6, wrong: 40, attempt: false, tutorialItems: [{}, {}] as never }),
      week({ week: 7, cards: 0 }),
    ]);
    expect(ranked.map((g) => [g.week, g.kind, g.severity, g.detail])).toEqual([
      [1, 'notes', 50, '3 items on Canvas, nothing written'],
      [2, 'notes', 50, 'Nothing written'],
      [3, 'notes', 40, 'Notes are 50 words'],
      [6, 'practice', 30, '40 answered wrong'],
      [4, 'tutorial', 25, '1 tutorial item, no attempt'],
      [6, 'tutorial', 25, '2 tutorial items, no attempt'],
      [5, 'practice', 23, '3 answered wrong'],
      [5, 'flagged', 15, 'Flagged for revision in your review'],
      [7, 'cards', 10, 'No flashcards yet'],
    ]);
    expect(nextAction(0, ranked)).toEqual({ kind: 'week', label: 'Open week 1', week: 1 });
    expect(nextAction(1, ranked)).toEqual({ kind: 'cards', label: 'Review 1 card' });
    expect(nextAction(12, [])).toEqual({ kind: 'cards', label: 'Review 12 cards' });
    expect(nextAction(0, [])).toBeNull();
  });
});

describe('deck cards in coverage', () => {
  it('keeps cards with a unit and a week, tutorial by the set path', () => {
    const set = (path: string, unit: string | null) => ({ path, unit, title: 't', summary: '', cards: [{ front: path, back: 'b' }], questions: [], ai: false, created: '', sources: [] });
    const deck = buildDeck([set('A/Revise/Week 02 tutorial.md', 'AAAA1111'), set('A/Revise/week3.md', 'AAAA1111'), set('A/Revise/cells.md', 'AAAA1111'), set('Revise/Week 01.md', null)], Object.create(null) as Record<string, Schedule>, TODAY);
    expect(deckToCoverageCards(deck).map((c) => [c.unit, c.week, c.kind])).toEqual([
      ['AAAA1111', 2, 'tutorial'],
      ['AAAA1111', 3, 'lecture'],
    ]);
  });
});

describe('unit coverage from the notes folder', () => {
  let env: TestEnv;
  beforeEach(() => {
    env = installTestEnv();
  });

  it('reads notes, legacy cards and modules, tolerating a Canvas failure', async () => {
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 01/notes.md`, words(130));
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 01/cards.md`, '## Q\nA\n');
    env.files.put(`${ROOT}/BIOL1001/Tutorials/Week 01/attempt.md`, 'tried');
    env.files.put(`${ROOT}/CHEM2002/Lectures/Week 01/notes.md`, 'other unit');
    const failing = { moduleTree: async () => Promise.reject(new Error('Add your Canvas token in Settings')) };
    const day = new Date(2025, 2, 4);
    const coverage = await unitCoverage('biol1001', day, failing);
    expect(coverage.materials).toBeNull();
    expect(coverage.notes.map((n) => n.path).sort()).toEqual(['BIOL1001/Lectures/Week 01/notes.md', 'BIOL1001/Tutorials/Week 01/attempt.md']);
    expect(coverage.weeks.map((w) => [w.week, w.score, w.status])).toEqual([[1, 4, 'covered']]);
    expect(coverage.summary.percent).toBe(100);

    const withCanvas = { moduleTree: async () => tree([{ name: 'Week 2', items: [['Tutorial 2']] }]) };
    const { result } = renderHook(() => useCoverage(['BIOL1001', 'CHEM2002'], day, withCanvas));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(Object.keys(result.current.byUnit)).toEqual(['BIOL1001', 'CHEM2002']);
    expect(result.current.byUnit.BIOL1001.weeks.map((w) => w.week)).toEqual([1, 2]);
    expect(result.current.error).toBeNull();
    env.desktop = false;
    act(() => result.current.reload());
    await waitFor(() => expect(result.current.byUnit.BIOL1001.notes).toEqual([]));
  });
});
