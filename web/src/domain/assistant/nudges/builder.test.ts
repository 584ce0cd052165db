import { describe, expect, it } from 'vitest';
import { makeTerm } from '@/domain/semester';
import { buildNudges, relativePhrase, type NudgeInput } from './builder';

// Weeks 1-6 from Monday 23 February 2026; 10 March is in week 3.
const terms = [makeTerm({ label: 'S1', start: '2026-02-23', breakStart: '2026-04-06' })];
const NOW = new Date(2026, 2, 10, 9, 0, 0);
const at = (minutes: number, seconds = 0) => new Date(NOW.getTime() + minutes * 60_000 + seconds * 1_000);

function input(part: Partial<NudgeInput>, now = NOW): NudgeInput {
  return { now, classes: [], assessments: [], marks: [], blocks: [], terms, ...part };
}

describe('relativePhrase', () => {
  it.each([
    [40 / 60, 'in a minute'],
    [1, 'in a minute'],
    [1.4, 'in a minute'],
    [1.6, 'in 2 minutes'],
    [15, 'in 15 minutes'],
    [59, 'in 59 minutes'],
    [60, 'in an hour'],
    [89, 'in an hour'],
    [90, 'in 2 hours'],
    [23 * 60, 'in 23 hours'],
    [23.5 * 60, 'tomorrow'],
    [3 * 24 * 60, 'tomorrow'],
  ])('%s minutes ahead reads "%s"', (minutes, phrase) => {
    expect(relativePhrase(at(minutes), NOW)).toBe(phrase);
  });
});

describe('buildNudges', () => {
  const lecture = { key: 'ev1#0', title: 'Lecture 3', unit: 'ABCD1234', where: 'Room 2' };

  it('nudges a class from 15 minutes ahead to just before it starts', () => {
    const cases: Array<[number, number, string | null]> = [
      [15, 0, 'ABCD1234 in 15 minutes'],
      [15, 1, null],
      [0, 1, 'ABCD1234 in a minute'],
      [0, 0, null],
      [0, -1, null],
    ];
    for (const [minutes, seconds, title] of cases) {
      const nudges = buildNudges(input({ classes: [{ ...lecture, start: at(minutes, seconds) }] }));
      expect(nudges.map((n) => n.title), `${minutes}m ${seconds}s`).toEqual(title ? [title] : []);
    }
  });

  it('gives a class its day in the id, its place in the body and its week page', () => {
    const [nudge] = buildNudges(input({ classes: [{ ...lecture, start: at(10) }] }));
    expect(nudge).toEqual({
      id: 'class:ev1#0:2026-03-10',
      title: 'ABCD1234 in 10 minutes',
      body: 'Lecture 3, Room 2',
      to: '/units/ABCD1234/weeks/3?stream=lecture',
    });
    // The same weekly class a week later is a new notification.
    const nextWeek = new Date(2026, 2, 17, 9, 0);
    expect(buildNudges(input({ classes: [{ ...lecture, start: new Date(2026, 2, 17, 9, 5) }] }, nextWeek))[0].id).toBe(
      'class:ev1#0:2026-03-17',
    );
    // Without a unit or a place: the class title leads and stands alone.
    const bare = buildNudges(input({ classes: [{ key: 'k', title: 'Study group', unit: null, where: null, start: at(5) }] }));
    expect(bare[0]).toMatchObject({ title: 'Study group in 5 minutes', body: 'Study group', to: '/units' });
  });

  it('titles a deadline today or tomorrow by its calendar day', () => {
    const due = (d: Date, now = NOW) =>
      buildNudges(input({ assessments: [{ id: 'a1', unit: 'ABCD1234', name: 'Essay', due: d }] }, now)).map((n) => n.title);
    expect(due(new Date(2026, 2, 10, 23, 59))).toEqual(['ABCD1234 due today']);
    expect(due(new Date(2026, 2, 11, 0, 0))).toEqual(['ABCD1234 due tomorrow']);
    expect(due(at(1_440))).toEqual(['ABCD1234 due tomorrow']);
    expect(due(at(1_440, 1))).toEqual([]);
    expect(due(NOW)).toEqual([]);
    // Late in the evening, 23 hours ahead is tomorrow.
    const evening = new Date(2026, 2, 10, 22, 0);
    expect(due(new Date(2026, 2, 11, 21, 0), evening)).toEqual(['ABCD1234 due tomorrow']);
    const [nudge] = buildNudges(input({ assessments: [{ id: '101:7', unit: 'ABCD1234', name: 'Essay', due: at(30) }] }));
    expect(nudge).toEqual({ id: 'due:101:7', title: 'ABCD1234 due today', body: 'Essay', to: '/deadlines?id=101%3A7' });
  });

  it('announces every mark on every run', () => {
    const run = () => buildNudges(input({ marks: [{ id: 'm1', unit: 'ABCD1234' }] }));
    const expected = {
      id: 'mark:m1',
      title: 'ABCD1234 mark released',
      body: 'A mark is out for ABCD1234. Open Tessel to see it.',
      to: '/deadlines?id=m1',
    };
    expect(run()).toEqual([expected]);
    expect(run()).toEqual([expected]);
  });

  it('nudges a study block within 10 minutes', () => {
    const block = (start: Date, unit: string | null = 'ABCD1234') =>
      buildNudges(input({ blocks: [{ id: 'b1', title: 'Review week 2', unit, start }] }));
    expect(block(at(0, 40))).toEqual([
      { id: 'block:b1:2026-03-10', title: 'ABCD1234 study block in a minute', body: 'Review week 2', to: '/calendar' },
    ]);
    expect(block(at(10))[0].title).toBe('ABCD1234 study block in 10 minutes');
    expect(block(at(10, 1))).toEqual([]);
    expect(block(at(5), null)[0].title).toBe('Study block in 5 minutes');
  });

  it('orders everything by its time, marks counting as now', () => {
    const nudges = buildNudges(
      input({
        classes: [{ ...lecture, start: at(12) }],
        assessments: [
          { id: 'late', unit: 'ABCD1234', name: 'Report', due: at(600) },
          { id: 'soon', unit: 'EFGH5678', name: 'Quiz', due: at(3) },
        ],
        marks: [{ id: 'm1', unit: 'ABCD1234' }],
        blocks: [{ id: 'b1', title: 'Review', unit: null, start: at(7) }],
      }),
    );
    expect(nudges.map((n) => n.id)).toEqual(['mark:m1', 'due:soon', 'block:b1:2026-03-10', 'class:ev1#0:2026-03-10', 'due:late']);
  });

  it('keeps a day across midnight in the ids', () => {
    const late = new Date(2026, 2, 10, 23, 55);
    const nudges = buildNudges(
      input({ classes: [{ ...lecture, start: new Date(2026, 2, 11, 0, 5) }], blocks: [{ id: 'b', title: 't', unit: null, start: new Date(2026, 2, 11, 0, 2) }] }, late),
    );
    expect(nudges.map((n) => n.id)).toEqual(['block:b:2026-03-11', 'class:ev1#0:2026-03-11']);
  });
});
