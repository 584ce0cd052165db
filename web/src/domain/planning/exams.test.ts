import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BLOCKS_KEY, readBlockMap, readSkipped, removeBlock, saveBlock, type StudyBlock, type UnitBlock } from './blocks';
import {
  applyExamPlan,
  clearExam,
  DATES_KEY,
  DETAILS_KEY,
  examDateLine,
  examsOf,
  planExams,
  planInputOf,
  planMarkdown,
  sessionContents,
  saveUnitDetails,
  setEntry,
  timeUntil,
  totalHours,
  weeksText,
  type ExamAssessment,
  type ExamEvent,
  type ExamPlanInput,
} from './exams';

const at = (text: string) => {
  const [d, t = '00:00'] = text.split(' ');
  const [y, m, day] = d.split('-').map(Number);
  const [h, mi] = t.split(':').map(Number);
  return new Date(y, m - 1, day, h, mi);
};
const exam = (over: Partial<ExamPlanInput> = {}): ExamPlanInput => ({
  id: '42', unit: 'ABCD1234', name: 'Final exam', at: at('2026-11-18 09:00'), weight: 50, dated: true, weeks: Array.from({ length: 13 }, (_, i) => i + 1), ...over,
});
const cls = (from: string, to: string, unit = 'ABCD1234', title = 'Lecture'): ExamEvent => ({ start: at(from).toISOString(), end: at(to).toISOString(), title, unit, where: 'Room 1' });
const kept = (date: string, start: string, end: string, id = `exam:other:${date}`): UnitBlock => ({
  unit: 'WXYZ9999',
  block: { id, assessmentId: 'other', date, start, end, title: 'Revise', why: '', week: null, kind: 'review', source: 'exam' },
});
const brief = (blocks: StudyBlock[]) => blocks.map((b) => `${b.date} ${b.start}-${b.end} ${b.title}`);

describe('the exam planner', () => {
  const NOW = at('2026-11-10 10:00');

  it('spaces sessions at the offsets before the exam, a timed paper last', () => {
    const blocks = planExams(NOW, [exam()], [], []);
    expect(brief(blocks)).toEqual([
      '2026-11-11 16:00-17:30 Revise weeks 1 to 5',
      '2026-11-13 16:00-17:30 Revise weeks 6 to 9',
      '2026-11-15 16:00-17:30 Revise weeks 10 to 13',
      '2026-11-16 16:00-17:30 Mixed practice, weeks 1, 7 and 12',
      '2026-11-17 16:00-18:00 Practice paper under time',
    ]);
    expect(blocks[0]).toMatchObject({ id: 'exam:42:2026-11-11', unit: 'ABCD1234', source: 'exam', kind: 'review', why: '7 days before ABCD1234 Final exam' });
    expect(blocks[4]).toMatchObject({ kind: 'practice', why: 'The day before ABCD1234 Final exam', week: null });
  });

  it.each([
    {
      name: 'a class widened by the break moves a session off 16:00',
      events: [cls('2026-11-11 15:30', '2026-11-11 17:00')],
      kept: [],
      first: '2026-11-11 10:00-11:30 Revise weeks 1 to 5',
    },
    {
      name: 'a day already holding two exam-plan blocks moves the session earlier',
      events: [],
      kept: [kept('2026-11-13', '09:00', '10:00', 'exam:o1:2026-11-13'), kept('2026-11-13', '19:00', '20:00', 'exam:o2:2026-11-13')],
      second: '2026-11-12 16:00-17:30 Revise weeks 6 to 9',
    },
    {
      name: 'a day with no room of 90 minutes moves the session earlier',
      events: [cls('2026-11-13 09:00', '2026-11-13 21:00')],
      kept: [],
      second: '2026-11-12 16:00-17:30 Revise weeks 6 to 9',
    },
  ])('$name', ({ events, kept: keptBlocks, first, second }) => {
    const blocks = brief(planExams(NOW, [exam()], events, keptBlocks));
    if (first) expect(blocks[0]).toBe(first);
    if (second) expect(blocks[1]).toBe(second);
  });

  it('says when an exam was only planned to the start of exams', () => {
    const [first] = planExams(NOW, [exam({ dated: false })], [], []);
    expect(first.why).toBe('7 days before ABCD1234 Final exam, planned to the start of exams');
  });

  it('plans nothing for an exam without a time or one already past', () => {
    expect(planExams(NOW, [exam({ at: null }), exam({ id: '7', at: at('2026-11-09 09:00') })], [], [])).toEqual([]);
  });

  it.each([
    [0, [], []],
    [1, [1, 2], ['Practice paper under time']],
    [3, [], ['Revise the unit', 'Mixed practice, the unit', 'Practice paper under time']],
    [4, [1, 2, 3, 4], ['Revise weeks 1 to 2', 'Revise weeks 3 to 4', 'Mixed practice, weeks 1, 3 and 4', 'Practice paper under time']],
  ])('%i sessions over weeks %j', (count, weeks, titles) => {
    expect(sessionContents(count, weeks).map((s) => s.title)).toEqual(titles);
  });

  it.each([
    [[], 'the unit'],
    [[3], 'week 3'],
    [[1, 2, 3, 4], 'weeks 1 to 4'],
    [[1, 3, 5], 'weeks 1, 3 and 5'],
  ])('weeks %j read %s', (weeks, text) => {
    expect(weeksText(weeks)).toBe(text);
  });
});

describe('the exam list', () => {
  beforeEach(() => localStorage.clear());
  const a = (over: Partial<ExamAssessment>): ExamAssessment => ({ id: '42', unit: 'ABCD1234', name: 'Final exam', due: null, weight: 50, status: 'todo', ...over });
  const TODAY = at('2026-10-20 10:00');
  const finalExam = cls('2026-11-19 13:00', '2026-11-19 16:00', 'ABCD1234', 'Final Examination');

  it.each([
    {
      name: 'a timetable exam gives an undated exam its time and venue',
      assessments: [a({})],
      events: [finalExam],
      expected: { at: '2026-11-19 13:00', source: 'timetable', dated: true, venue: 'Room 1' },
    },
    {
      name: 'a Canvas date on another day wins over the timetable',
      assessments: [a({ due: at('2026-11-20 09:00').toISOString() })],
      events: [finalExam],
      expected: { at: '2026-11-20 09:00', source: 'canvas', dated: true, venue: '' },
    },
    {
      name: 'the timetable time counts on the Canvas day',
      assessments: [a({ due: at('2026-11-19 23:59').toISOString() })],
      events: [finalExam],
      expected: { at: '2026-11-19 13:00', source: 'timetable', dated: true, venue: 'Room 1' },
    },
    {
      name: 'without any date the exam goes to the first exam day at 09:00',
      assessments: [a({})],
      events: [],
      expected: { at: '2026-11-16 09:00', source: 'none', dated: false, venue: '' },
    },
  ])('$name', ({ assessments, events, expected }) => {
    const [first] = examsOf(assessments, events, TODAY, {}, {});
    expect({ at: first.at && `${first.at.toISOString()}`, source: first.source, dated: first.dated, venue: first.venue }).toEqual({
      ...expected,
      at: at(expected.at).toISOString(),
    });
  });

  it('puts the student entry first, lists undated exams last and leaves out past, done and non-exams', () => {
    setEntry('e', { when: at('2026-11-25 14:00').toISOString(), venue: 'Hall B', seat: '12', conditions: '' });
    const exams = examsOf(
      [
        a({ id: 'e', unit: 'EFGH5678', due: at('2026-11-18 09:00').toISOString() }),
        a({ id: 'past', unit: 'IJKL9012', due: at('2026-10-19 09:00').toISOString() }),
        a({ id: 'done', unit: 'MNOP3456', due: at('2026-11-18 09:00').toISOString(), status: 'submitted' }),
        a({ id: 'essay', name: 'Essay', due: at('2026-11-01 09:00').toISOString() }),
        a({ id: 'mid', unit: 'QRST7890', name: 'Midterm exam', due: at('2026-11-01 09:00').toISOString() }),
      ],
      [],
      at('2026-10-20 10:00'),
    );
    expect(exams.map((e) => [e.assessment.id, e.source, e.venue, e.seat])).toEqual([
      ['mid', 'canvas', '', ''],
      ['e', 'manual', 'Hall B', '12'],
    ]);
  });

  it('has no time for an undated exam once the exam period has begun', () => {
    const [only] = examsOf([a({})], [], at('2026-11-20 10:00'), {}, {});
    expect(only.at).toBeNull();
    expect(examDateLine(only, at('2026-11-20 10:00'))).toBe('Date not out yet');
  });

  it('covers the teaching weeks up to the day before the exam', () => {
    const [e] = examsOf([a({ due: at('2026-09-10 09:00').toISOString() })], [], at('2026-08-20 10:00'), {}, {});
    expect(planInputOf(e).weeks).toEqual([1, 2, 3, 4, 5, 6]);
  });
});

describe('applying an exam plan', () => {
  beforeEach(() => localStorage.clear());
  const b = (id: string, date: string): StudyBlock => ({ id, assessmentId: id.split(':')[1], date, start: '16:00', end: '17:30', title: 'Revise', why: '', week: null, kind: 'review', source: 'exam' });

  it('keeps today and the past, replaces later blocks and remembers what was skipped', () => {
    saveBlock('ABCD1234', b('exam:42:2026-11-09', '2026-11-09'));
    saveBlock('ABCD1234', b('exam:42:2026-11-10', '2026-11-10'));
    saveBlock('ABCD1234', b('exam:42:2026-11-12', '2026-11-12'));
    saveBlock('EFGH5678', b('exam:7:2026-11-12', '2026-11-12'));
    removeBlock('ABCD1234', 'exam:42:2026-11-09');

    applyExamPlan(['42'], [{ ...b('exam:42:2026-11-13', '2026-11-13'), unit: 'ABCD1234' }], at('2026-11-10 12:00'), ['exam:42:2026-11-14', 'exam:7:2026-11-15']);

    const map = readBlockMap();
    expect(map.ABCD1234.map((x) => x.id).sort()).toEqual(['exam:42:2026-11-10', 'exam:42:2026-11-13']);
    expect(map.EFGH5678.map((x) => x.id)).toEqual(['exam:7:2026-11-12']);
    expect([...readSkipped()]).toEqual(['exam:42:2026-11-14']);
    expect(map.ABCD1234[1]).not.toHaveProperty('unit');
  });
});

describe('changes that span two stores', () => {
  const b = (id: string, date: string): StudyBlock => ({ id, assessmentId: id.split(':')[1], date, start: '16:00', end: '17:30', title: 'Revise', why: '', week: null, kind: 'review', source: 'exam' });
  const exam = { assessment: { id: '42', unit: 'ABCD1234', name: 'Final exam', due: null, weight: 50, status: 'todo' }, viaUnit: true };
  let refused = '';
  beforeEach(() => {
    localStorage.clear();
    const setItem = Storage.prototype.setItem;
    // Local storage at its limit for one key: the other takes the write.
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === refused) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
  });
  afterEach(() => {
    refused = '';
    vi.restoreAllMocks();
  });

  const snapshot = () => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]));

  it.each([
    ['removing an exam-plan block', BLOCKS_KEY, () => removeBlock('ABCD1234', 'exam:42:2026-11-12')],
    ['applying an exam plan', BLOCKS_KEY, () => applyExamPlan(['42'], [{ ...b('exam:42:2026-11-13', '2026-11-13'), unit: 'ABCD1234' }], at('2026-11-10 12:00'), ['exam:42:2026-11-14'])],
    ['clearing entered exam details', DETAILS_KEY, () => clearExam(exam)],
  ])('%s that does not land changes neither store', (_what, key, change) => {
    saveBlock('ABCD1234', b('exam:42:2026-11-12', '2026-11-12'));
    setEntry('42', { when: '', venue: 'Hall B', seat: '', conditions: '' });
    saveUnitDetails({ unit: 'ABCD1234', name: 'Final exam', when: null, whenText: '', venue: 'Hall B', seat: '', conditions: '', source: 'manual' });
    const before = snapshot();
    refused = key;
    expect(change()).toBe(false);
    expect(snapshot()).toEqual(before);
    refused = '';
    expect(change()).toBe(true);
    expect(snapshot()).not.toEqual(before);
    expect(localStorage.getItem(DATES_KEY)).not.toBeNull();
  });
});

describe('exam texts', () => {
  const NOW = at('2026-11-10 10:00');
  it.each([
    ['2026-11-10 10:40', 'in 40 min'],
    ['2026-11-10 10:00', 'in 1 min'],
    ['2026-11-11 20:00', 'in 34 h'],
    ['2026-11-15 10:00', 'in 5 days'],
    ['2026-11-10 07:00', '3 h ago'],
    ['2026-11-07 10:00', '3 days ago'],
  ])('%s is %s', (when, text) => {
    expect(timeUntil(NOW, at(when))).toBe(text);
  });

  it('writes date lines, hours and Markdown', () => {
    expect(examDateLine({ at: at('2026-11-18 09:00'), dated: true }, NOW)).toBe('Wed 18 Nov, 09:00 · in 8 days');
    expect(examDateLine({ at: at('2027-06-14 09:00'), dated: false }, NOW)).toBe('Date not out yet · planned to Mon 14 Jun 2027');
    expect([60, 90, 100].map(totalHours)).toEqual(['1 hour', '1.5 hours', '1.7 hours']);
    const items: UnitBlock[] = [{ unit: 'ABCD1234', block: { ...kept('2026-11-11', '16:00', '17:30').block, title: 'Revise week 1', why: '7 days before ABCD1234 Final exam' } }];
    expect(planMarkdown('Exam plan', items)).toBe('# Exam plan\n\n- 2026-11-11 16:00 to 17:30: ABCD1234 Revise week 1. 7 days before ABCD1234 Final exam.\n');
  });
});
