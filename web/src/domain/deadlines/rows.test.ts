import { describe, expect, it } from 'vitest';
import type { Assessment } from '@/domain/study';
import type { UnitExamDetails } from '@/domain/planning/exams';
import {
  inDueWeek,
  DEFAULT_FILTERS,
  deadlineRows,
  dueText,
  effectiveStatus,
  filterCount,
  filterRows,
  nextDueRow,
  pageMeta,
  rowsAsAssessments,
  sortRows,
  type Filters,
} from './rows';

const NOW = new Date(2026, 2, 10, 12, 0); // Tuesday 10 March 2026

function a(id: string, over: Partial<Assessment> = {}): Assessment {
  return { id, unit: 'ABCD1234', name: id, due: null, dueText: '', weight: 10, group: '', status: 'todo', mark: null, url: null, ai: 'na', ...over };
}
const iso = (d: number, h = 23, m = 59) => new Date(2026, 2, d, h, m).toISOString();
const rule = () => 'unknown';

describe('rows', () => {
  it('gives a Canvas exam without a time the timetable time and venue, and adds an exam row for a unit without one', () => {
    const events = [
      { start: iso(30, 9, 0), end: iso(30, 11, 0), title: 'Final Exam', unit: 'ABCD1234', where: 'Hall A' },
      { start: iso(31, 14, 0), end: iso(31, 16, 0), title: 'Exam', unit: 'WXYZ5678', where: 'Hall B' },
    ];
    const rows = deadlineRows([a('101:1', { name: 'Final exam', weight: 50 }), a('101:2', { name: 'Essay' })], ['ABCD1234', 'WXYZ5678'], events, {}, NOW);
    expect(rows.find((r) => r.id === '101:1')).toMatchObject({ kind: 'exam', due: iso(30, 9, 0), exam: { venue: 'Hall A', source: 'timetable' } });
    const extra = rows.find((r) => r.id === 'exam:WXYZ5678')!;
    expect(extra).toMatchObject({ source: 'exam', kind: 'exam', due: iso(31, 14, 0), open: true });
    expect(extra.assessment).toMatchObject({ name: 'Exam', weight: null, status: 'todo' });
    expect(rows).toHaveLength(3);
  });

  it('attaches stored details by name first and ignores details without a time, venue or seat', () => {
    const stored: Record<string, UnitExamDetails> = {
      ABCD1234: { unit: 'ABCD1234', name: 'Practical exam', when: iso(20, 10, 0), whenText: '', venue: 'Lab 3', seat: '12', conditions: '', source: 'manual' },
      EMPT0001: { unit: 'EMPT0001', name: '', when: null, whenText: '', venue: '', seat: '', conditions: '', source: 'manual' },
    };
    const rows = deadlineRows([a('f', { name: 'Final exam' }), a('p', { name: 'Practical  Exam' })], ['ABCD1234'], [], stored, NOW);
    expect(rows.find((r) => r.id === 'p')).toMatchObject({ due: iso(20, 10, 0), exam: { seat: '12' } });
    expect(rows.find((r) => r.id === 'f')?.exam).toBeNull();
    expect(rows.some((r) => r.id === 'exam:EMPT0001')).toBe(false);
  });

  it('takes a manual exam note as its venue', () => {
    const [row] = deadlineRows([a('manual:1', { name: 'Midsem', kind: 'exam', manual: true, note: ' Room 5 ' })], [], [], {}, NOW);
    expect(row).toMatchObject({ source: 'manual', exam: { venue: 'Room 5', source: 'manual' } });
  });

  it('counts an exam whose time has passed as done', () => {
    const rows = deadlineRows([a('x', { name: 'Midsem exam', due: iso(9, 9, 0) }), a('y', { name: 'Report', due: iso(9) })], [], [], {}, NOW);
    const [exam, report] = rows;
    expect(effectiveStatus(exam, NOW)).toBe('submitted');
    expect(exam.open).toBe(false);
    expect(report.open).toBe(true);
    expect(filterRows(rows, DEFAULT_FILTERS, NOW, rule).map((r) => r.id)).toEqual(['y']);
    expect(dueText(report, NOW)).toMatchObject({ text: 'overdue by 12 h', overdue: true });
    expect(rowsAsAssessments(rows, NOW)[0].status).toBe('submitted');
  });
});

describe('filters and order', () => {
  const list = [
    a('late', { due: iso(25), weight: 20 }),
    a('soon-light', { due: iso(11), weight: 10, unit: 'WXYZ5678' }),
    a('soon-heavy', { due: iso(11), weight: 40, unit: 'WXYZ5678' }),
    a('undated', { name: 'Reading log' }),
    a('quiz', { name: 'Weekly quiz', due: iso(12), status: 'doing' }),
    a('done', { due: iso(5), status: 'submitted' }),
    a('marked', { due: iso(1), status: 'marked', mark: 80 }),
  ];
  const rows = deadlineRows(list, ['ABCD1234', 'WXYZ5678'], [], {}, NOW);
  const ids = (f: Partial<Filters>) => sortRows(filterRows(rows, { ...DEFAULT_FILTERS, ...f }, NOW, rule), f.status ?? 'open').map((r) => r.id);

  it('orders open work by due time, then weight, with undated work last', () => {
    expect(ids({})).toEqual(['soon-heavy', 'soon-light', 'quiz', 'late', 'undated']);
    expect(nextDueRow(rows)?.id).toBe('soon-heavy');
  });

  it('lists finished work latest first and filters by unit, week, kind, query and AI rule', () => {
    expect(ids({ status: 'done' })).toEqual(['done', 'marked']);
    expect(ids({ status: 'marked' })).toEqual(['marked']);
    expect(ids({ unit: 'WXYZ5678' })).toEqual(['soon-heavy', 'soon-light']);
    expect(ids({ next7: true })).toEqual(['soon-heavy', 'soon-light', 'quiz']);
    expect(ids({ kinds: ['quiz'] })).toEqual(['quiz']);
    expect(ids({ query: 'READING' })).toEqual(['undated']);
    const allowed = filterRows(rows, { ...DEFAULT_FILTERS, aiAllowed: true }, NOW, (x) => (x.id === 'late' ? 'limited' : 'not-allowed'));
    expect(allowed.map((r) => r.id)).toEqual(['late']);
  });

  it('writes the meta line and the filter count', () => {
    expect(pageMeta(rows, 5, DEFAULT_FILTERS, NOW)).toBe('5 left this semester · 3 in the next 7 days · 2 due in 48 h · 1 in progress');
    expect(pageMeta(rows, 2, { ...DEFAULT_FILTERS, unit: 'WXYZ5678' }, NOW)).toBe('2 of 7 · 3 in the next 7 days · 2 due in 48 h · 1 in progress');
    expect(pageMeta([], 0, DEFAULT_FILTERS, NOW)).toBe('');
    const finished = deadlineRows([a('d', { status: 'submitted' })], [], [], {}, NOW);
    expect(pageMeta(finished, 0, DEFAULT_FILTERS, NOW)).toBe('Nothing left this semester · 0 in the next 7 days');
    expect(filterCount({ ...DEFAULT_FILTERS, kinds: ['exam'] }, 'list')).toBe(0);
    expect(filterCount({ ...DEFAULT_FILTERS, kinds: ['quiz', 'exam'], status: 'marked' }, 'list')).toBe(2);
    expect(filterCount({ ...DEFAULT_FILTERS, status: 'marked' }, 'board')).toBe(0);
  });

  it('words due times by urgency', () => {
    const row = (id: string) => rows.find((r) => r.id === id)!;
    expect(dueText(row('soon-heavy'), NOW)).toMatchObject({ text: 'Wed, tomorrow', urgency: 'urgent' });
    expect(dueText(row('late'), NOW)).toMatchObject({ text: 'Wed 25 Mar', urgency: 'none' });
    expect(dueText(row('undated'), NOW).text).toBe('No due date');
    expect(dueText(row('done'), NOW).text).toBe('Thu 5 Mar');
  });
});

describe('the one measure of this week', () => {
  // Wednesday 4 March 2026, 10:00.
  const now = new Date(2026, 2, 4, 10, 0);
  it.each([
    ['earlier today, already past', new Date(2026, 2, 4, 8, 0), true, true],
    ['yesterday', new Date(2026, 2, 3, 23, 0), false, true],
    ['eight days back', new Date(2026, 1, 24, 12, 0), false, false],
    ['seven days back', new Date(2026, 1, 25, 12, 0), false, true],
    ['next Wednesday, late', new Date(2026, 2, 11, 23, 59), true, true],
    ['next Thursday', new Date(2026, 2, 12, 0, 1), false, false],
  ])('%s: due this week %s, on the Today card %s', (_, due, week, card) => {
    expect(inDueWeek(due, now)).toBe(week);
    expect(inDueWeek(due, now, 7)).toBe(card);
  });
});
