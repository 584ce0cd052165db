import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  BLOCKS_KEY,
  SKIPPED_KEY,
  allBlocks,
  blocksNeeded,
  blocksOf,
  plan,
  readSkipped,
  removeBlock,
  saveBlock,
  totalMinutes,
  type PlanAssessment,
  type PlanEvent,
  type StudyBlock,
} from './blocks';

const ZONE = process.env.TZ;
afterAll(() => {
  process.env.TZ = ZONE;
});

/** A local time: "2026-08-10 13:07". */
const at = (text: string) => {
  const [d, t = '00:00'] = text.split(' ');
  const [y, m, day] = d.split('-').map(Number);
  const [h, mi] = t.split(':').map(Number);
  return new Date(y, m - 1, day, h, mi);
};
const iso = (text: string) => at(text).toISOString();
const due = (id: string, when: string, weight: number | null, extra: Partial<PlanAssessment> = {}): PlanAssessment => ({
  id,
  unit: extra.unit ?? 'ABCD1234',
  name: extra.name ?? `Task ${id}`,
  // Local text until the test runs: the zone is set per group when its tests start.
  due: when,
  weight,
  status: 'todo',
  ...extra,
});
const event = (from: string, to: string, allDay = false): PlanEvent => ({ start: from, end: to, ...(allDay ? { allDay } : {}) });
const live = <T extends { due: string | null }>(a: T): T => ({ ...a, due: a.due === null ? null : iso(a.due) });
const liveEvent = (e: PlanEvent): PlanEvent => ({ ...e, start: iso(e.start), end: iso(e.end) });
const brief = (blocks: StudyBlock[]) => blocks.map((b) => `${b.assessmentId} ${b.date} ${b.start}-${b.end}`);

// Sydney enters daylight saving on Sun 4 Oct 2026 (02:00 becomes 03:00): the
// planner must keep working in clock times on that day.
describe.each(['UTC', 'Australia/Sydney'])('the planner in %s', (zone) => {
  beforeAll(() => {
    process.env.TZ = zone;
  });

  it.each([
    {
      name: 'equal scores go to the earlier due time, and each candidate gets one block a day',
      now: '2026-08-10 13:07',
      assessments: [due('big', '2026-08-14 13:07', 40), due('small', '2026-08-11 13:07', 10)],
      expected: ['small 2026-08-10 13:15-14:45', 'big 2026-08-10 15:15-16:45'],
      days: 1,
    },
    {
      name: 'a single open assessment gets one block a day until its need is met',
      now: '2026-08-10 20:00',
      assessments: [due('a', '2026-08-20 12:00', 40)],
      expected: ['a 2026-08-10 20:00-21:30', 'a 2026-08-11 08:00-09:30', 'a 2026-08-12 08:00-09:30', 'a 2026-08-13 08:00-09:30'],
    },
    {
      name: 'a gap of 60 minutes takes one block of 60',
      now: '2026-08-10 09:00',
      from: '2026-08-11 00:00',
      events: [event('2026-08-11 00:00', '2026-08-11 12:00'), event('2026-08-11 13:00', '2026-08-12 00:00')],
      assessments: [due('a', '2026-08-11 23:00', 10)],
      expected: ['a 2026-08-11 12:00-13:00'],
    },
    {
      name: 'a gap of 45 minutes takes none',
      now: '2026-08-10 09:00',
      from: '2026-08-11 00:00',
      events: [event('2026-08-11 00:00', '2026-08-11 12:00'), event('2026-08-11 12:45', '2026-08-12 00:00')],
      assessments: [due('a', '2026-08-11 23:00', 10)],
      expected: [],
    },
    {
      name: 'a block due this afternoon ends by the due time',
      now: '2026-08-10 14:00',
      assessments: [due('a', '2026-08-10 15:00', 10)],
      expected: ['a 2026-08-10 14:00-15:00'],
    },
    {
      name: 'less than 50 minutes before the due time gives nothing',
      now: '2026-08-10 14:07',
      assessments: [due('a', '2026-08-10 15:00', 10)],
      expected: [],
    },
    {
      name: 'a class removes its stretch and an all-day event removes nothing',
      now: '2026-08-10 09:00',
      from: '2026-08-11 00:00',
      events: [event('2026-08-11 09:00', '2026-08-11 11:00'), event('2026-08-11 00:00', '2026-08-12 00:00', true)],
      assessments: [due('a', '2026-08-13 09:00', 10), due('b', '2026-08-14 09:00', 10)],
      expected: ['a 2026-08-11 08:00-09:00', 'b 2026-08-11 11:00-12:30'],
      days: 1,
    },
    {
      name: 'kept blocks are busy time',
      now: '2026-08-10 09:00',
      from: '2026-08-11 00:00',
      kept: [{ unit: 'WXYZ9999', block: { id: 'k', assessmentId: 'x', date: '2026-08-11', start: '08:00', end: '12:00', title: '', why: '', week: null, kind: 'notes' } as StudyBlock }],
      assessments: [due('a', '2026-08-13 09:00', 10)],
      expected: ['a 2026-08-11 12:00-13:30'],
      days: 1,
    },
    {
      name: 'submitted, marked, past and undated work is not planned',
      now: '2026-08-10 09:00',
      assessments: [
        due('s', '2026-08-12 09:00', 50, { status: 'submitted' }),
        due('m', '2026-08-12 09:00', 50, { status: 'marked' }),
        due('p', '2026-08-10 08:00', 50),
        { ...due('n', '2026-08-12 09:00', 50), due: null },
      ],
      expected: [],
    },
    {
      name: 'a week already over plans nothing',
      now: '2026-08-10 09:00',
      from: '2026-08-03 00:00',
      assessments: [due('a', '2026-08-12 09:00', 50)],
      expected: [],
    },
    {
      name: 'a week begun before today plans only its remaining days',
      now: '2026-08-10 21:00',
      from: '2026-08-08 00:00',
      assessments: [due('a', '2026-08-30 09:00', 50)],
      expected: [
        'a 2026-08-10 21:00-22:00',
        'a 2026-08-11 08:00-09:30',
        'a 2026-08-12 08:00-09:30',
        'a 2026-08-13 08:00-09:30',
      ],
    },
    {
      name: 'a class on the day the clocks go forward keeps its clock times',
      now: '2026-10-03 20:00',
      from: '2026-10-04 00:00',
      events: [event('2026-10-04 09:00', '2026-10-04 11:00')],
      assessments: [due('a', '2026-10-05 12:00', 10)],
      expected: ['a 2026-10-04 08:00-09:00'],
      days: 1,
    },
  ])('$name', ({ now, from, events, kept, assessments, expected, days }) => {
    const blocks = plan({
      now: at(now),
      from: from ? at(from) : undefined,
      events: (events ?? []).map(liveEvent),
      kept: kept ?? [],
      assessments: assessments.map(live),
      preferences: days ? { days } : undefined,
    });
    expect(brief(blocks)).toEqual(expected);
    for (const b of blocks) expect(b.end > b.start).toBe(true);
  });

  it('writes the block record the other pages read', () => {
    const [block] = plan({
      now: at('2026-08-10 13:07'),
      events: [],
      kept: [],
      assessments: [due('q1', '2026-08-12 17:00', 20, { name: 'Quiz 2' }), due('r1', '2026-08-12 18:00', null, { unit: 'EFGH5678', name: 'Lab report' })].map(live),
      preferences: { days: 1 },
    });
    expect(block).toEqual({
      id: 'ABCD1234-2026-08-10-1315',
      unit: 'ABCD1234',
      assessmentId: 'q1',
      date: '2026-08-10',
      start: '13:15',
      end: '14:45',
      title: 'Revise Quiz 2',
      why: 'Due in 2 days, worth 20%',
      week: 2,
      kind: 'review',
    });
  });
});

describe('planner limits', () => {
  it('never ends a block past midnight, however late the day is set to run', () => {
    const blocks = plan({
      now: at('2026-08-10 22:50'),
      events: [],
      kept: [],
      assessments: [live(due('a', '2026-08-12 09:00', 10))],
      preferences: { latest: '26:00', days: 1 },
    });
    expect(brief(blocks)).toEqual(['a 2026-08-10 23:00-23:55']);
  });

  it.each([
    [{ earliest: '20:00', latest: '20:45' }],
    [{ perDay: 0 }],
  ])('plans nothing when the preferences leave no room: %o', (preferences) => {
    expect(plan({ now: at('2026-08-10 08:00'), events: [], kept: [], assessments: [live(due('a', '2026-08-12 09:00', 10))], preferences })).toEqual([]);
  });

  it.each([
    [null, 2],
    [4.9, 1],
    [5, 2],
    [15, 3],
    [30, 4],
  ])('weight %s needs %i blocks', (weight, need) => {
    expect(blocksNeeded(weight)).toBe(need);
  });
});

describe('the block store', () => {
  beforeEach(() => localStorage.clear());
  const block = (id: string, date: string, start: string, end: string): StudyBlock => ({
    id, assessmentId: 'a', date, start, end, title: 'Prep', why: 'Due', week: null, kind: 'notes',
  });

  it('keeps blocks per unit, sorted, replacing by id and dropping empty units', () => {
    saveBlock('WXYZ9999', block('w', '2026-08-11', '09:00', '10:00'));
    saveBlock('ABCD1234', { ...block('b', '2026-08-11', '09:00', '10:00'), unit: 'ABCD1234' });
    saveBlock('ABCD1234', block('a', '2026-08-10', '14:00', '15:00'));
    expect(saveBlock('ABCD1234', block('a', '2026-08-10', '08:00', '09:00')).map((b) => `${b.id} ${b.start}`)).toEqual(['a 08:00', 'b 09:00']);
    expect(JSON.parse(localStorage.getItem(BLOCKS_KEY) as string).ABCD1234[0]).not.toHaveProperty('unit');
    expect(allBlocks().map((u) => `${u.unit} ${u.block.id}`)).toEqual(['ABCD1234 a', 'ABCD1234 b', 'WXYZ9999 w']);
    removeBlock('WXYZ9999', 'w');
    expect(Object.keys(JSON.parse(localStorage.getItem(BLOCKS_KEY) as string))).toEqual(['ABCD1234']);
    expect(readSkipped().size).toBe(0);
  });

  it('remembers a removed exam-plan block as skipped', () => {
    saveBlock('ABCD1234', block('exam:42:2026-11-10', '2026-11-10', '16:00', '17:30'));
    removeBlock('ABCD1234', 'exam:42:2026-11-10');
    expect(blocksOf('ABCD1234')).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SKIPPED_KEY) as string)).toEqual(['exam:42:2026-11-10']);
  });

  it.each([
    ['not JSON', '{'],
    ['a list', '[1,2]'],
    ['a unit holding junk', '{"ABCD1234":[{"id":1},{"date":"2026-08-10"},"x"]}'],
  ])('reads %s as no blocks', (_name, stored) => {
    localStorage.setItem(BLOCKS_KEY, stored);
    expect(blocksOf()).toEqual([]);
  });

  it('counts a block written across midnight to the end of its day, never below zero', () => {
    expect(totalMinutes([block('a', '2026-08-10', '09:00', '10:30'), block('b', '2026-08-10', '23:00', '00:30'), block('c', '2026-08-10', 'x', '10:00')])).toBe(150);
  });
});
