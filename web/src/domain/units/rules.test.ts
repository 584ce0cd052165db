import { describe, expect, it } from 'vitest';
import type { Assessment } from '@/domain/study';
import type { WorkspaceRecord } from '@/domain/assignments/workspace';
import {
  canvasMeta,
  downloadKind,
  examName,
  folding,
  itemSession,
  mainExam,
  primaryVerb,
  routeUnitCode,
  thisWeekItems,
  unitFilePath,
  weeksToWriteUp,
  workspaceBelongs,
  filesFooter,
  filesMeta,
  plural,
} from './rules';

const NOW = new Date(2026, 2, 10, 12, 0);
const inHours = (h: number) => new Date(NOW.getTime() + h * 3_600_000).toISOString();
const a = (id: string, name: string, due: string | null, over: Partial<Assessment> = {}): Assessment =>
  ({ id: `101:${id}`, unit: 'ABCD1234', name, due, dueText: '', weight: 20, group: '', status: 'todo', mark: null, url: null, ai: 'na', ...over }) as Assessment;
const ws = (over: Partial<WorkspaceRecord>): WorkspaceRecord =>
  ({ id: 'ABCD1234/Assignments/x', unit: 'ABCD1234', name: 'x', folder: 'x', path: '', due: '', weight: null, canvasAssignmentId: null, canvasCourseId: null, pointsPossible: null, hasRubric: false, updatedAt: 0, ...over }) as WorkspaceRecord;

describe('route codes and folding', () => {
  it.each([
    ['abcd1234', 'ABCD1234'],
    ['ABCD1234', 'ABCD1234'],
    ['ABC1234', null],
    ['ABCD12345', null],
    [undefined, null],
  ])('%s reads as %s', (raw, code) => expect(routeUnitCode(raw)).toBe(code));

  it.each([
    [null, null],
    [1, null],
    [2, null],
    [3, 1],
    [9, 7],
  ])('anchor week %s folds weeks up to %s', (anchor, to) => expect(folding(anchor).foldedTo).toBe(to));

  it('says what Canvas gave for the weeks', () => {
    expect(canvasMeta('off', 0)).toBe('Canvas is not connected');
    expect(canvasMeta('error', 0)).toBe('Canvas modules could not be read');
    expect(canvasMeta('loading', 3)).toBeNull();
    expect(canvasMeta('ready', 1)).toBe('1 week on Canvas');
    expect(canvasMeta('ready', 5)).toBe('5 weeks on Canvas');
    expect(canvasMeta('ready', 0)).toBe('Canvas has no weekly modules');
  });
});

describe('This week', () => {
  const base = { now: NOW, anchor: 3, hasLecture: () => true, weeksWithModules: [], cardsDue: 0, workspaces: [] };

  it('puts an assessment due in 30 hours first, before the lecture and cards', () => {
    const items = thisWeekItems({ ...base, assessments: [a('1', 'Essay', inHours(30))], hasLecture: (w) => w !== 3, cardsDue: 4 });
    expect(items.map((i) => i.kind)).toEqual(['assessment', 'lecture', 'cards']);
  });

  it('shows one due in 10 days last, and only when nothing is due within 48 hours', () => {
    const later = thisWeekItems({ ...base, assessments: [a('1', 'Essay', inHours(240))], cardsDue: 2 });
    expect(later.map((i) => i.kind)).toEqual(['cards', 'assessment']);
    const both = thisWeekItems({ ...base, assessments: [a('1', 'Essay', inHours(240)), a('2', 'Quiz', inHours(20))] });
    expect(both).toHaveLength(1);
    expect(both[0].kind === 'assessment' && both[0].assessment.name).toBe('Quiz');
  });

  it('falls back to the latest earlier lecture never written up', () => {
    const items = thisWeekItems({ ...base, assessments: [], anchor: 5, hasLecture: (w) => w !== 2 && w !== 3 });
    expect(items).toEqual([{ kind: 'lecture', week: 3, sub: 'Never written up' }]);
  });

  it('names the action by exam and workspace', () => {
    const exam = thisWeekItems({ ...base, assessments: [a('1', 'Final exam', inHours(10))] })[0];
    expect(exam.kind === 'assessment' && exam.action).toBe('Open exams');
    const started = thisWeekItems({ ...base, assessments: [a('7', 'Essay', inHours(10))], workspaces: [ws({ canvasAssignmentId: '7' })] })[0];
    expect(started.kind === 'assessment' && started.action).toBe('Open workspace');
  });
});

describe('What to do now', () => {
  const v = { anchor: 4, weeksToWrite: 0, nextAssignmentHours: null, assignmentsWithin14: 0, nextExamHours: null, cardsDue: 0 };
  it.each([
    ['an assignment due in 30 hours beats cards due', { nextAssignmentHours: 30, cardsDue: 9, weeksToWrite: 2 }, 'assignments'],
    ['cards due', { cardsDue: 1, weeksToWrite: 2 }, 'exams'],
    ['an exam within 48 hours', { nextExamHours: 40 }, 'exams'],
    ['weeks to write up', { weeksToWrite: 2, assignmentsWithin14: 1 }, 'notes'],
    ['assignments within 14 days', { assignmentsWithin14: 1 }, 'assignments'],
    ['nothing at all', {}, 'notes'],
  ])('%s', (_, over, verb) => expect(primaryVerb({ ...v, ...over })).toBe(verb));

  it('counts nothing before teaching starts and the latest week without notes otherwise', () => {
    expect(weeksToWriteUp(null, () => false)).toEqual({ count: 0, next: null });
    expect(weeksToWriteUp(4, (w) => w === 2)).toEqual({ count: 3, next: 4 });
  });
});

describe('the outline exam', () => {
  it('shortens a final examination and picks the largest unmarked weighted exam', () => {
    expect(examName(' Final Examination ')).toBe('Final exam');
    expect(examName('final exam')).toBe('Final exam');
    expect(examName('Mid-semester exam')).toBe('Mid-semester exam');
    const list = [a('1', 'Midsem exam', inHours(100), { weight: 20 }), a('2', 'Final Examination', inHours(900), { weight: 50 }), a('3', 'Essay', null, { weight: 30 })];
    expect(mainExam(list)?.name).toBe('Final Examination');
    expect(mainExam([a('3', 'Essay', null)])).toBeNull();
  });
});

describe('files', () => {
  it.each([
    ['Exam revision slides', 'Week 3', 3, 'exam'],
    ['Assignment 1 brief', 'Assessments', null, 'assignment'],
    ['Week 4 Tutorial Sheet', 'Resources', null, 'tutorial'],
    ['Computer lab setup', 'Resources', null, 'tutorial'],
    ['Syllabus', 'Labrador notes', null, 'material'],
    ['Notes', 'Week 2', 2, 'lecture'],
    ['Lecture slides', 'Resources', null, 'lecture'],
    ['Reading list', 'Resources', null, 'material'],
  ])('%s in %s downloads as %s', (title, name, week, kind) => expect(downloadKind(title, { name, week })).toBe(kind));

  it('starts a tutorial for week 4 from the title when the module has no week', () => {
    expect(itemSession({ title: 'Week 4 Tutorial Sheet' }, { name: 'Resources', week: null })).toEqual({ week: 4, stream: 'tutorial' });
    expect(itemSession({ title: 'Slides' }, { name: 'Week 6', week: 6 })).toEqual({ week: 6, stream: 'lecture' });
  });

  it.each([
    ['ABCD1234/Lectures/w1.pdf', 'ABCD1234/Lectures/w1.pdf'],
    ['  ABCD1234/Lectures/w1.pdf ', 'ABCD1234/Lectures/w1.pdf'],
    ['ABCD1234/../secret.pdf', null],
    ['WXYZ5678/Lectures/w1.pdf', null],
    ['/ABCD1234/w1.pdf', null],
    ['ABCD1234\\w1.pdf', null],
    ['ABCD1234', null],
    ['ABCD1234//w1.pdf', null],
    ['', null],
  ])('the file path %j opens as %j', (raw, path) => expect(unitFilePath(raw, 'ABCD1234')).toBe(path));
});

describe('counts in the files panel', () => {
  it.each([
    [1, 1, '1 module · 1 item'],
    [2, 0, '2 modules · 0 items'],
    [3, 12, '3 modules · 12 items'],
  ])('%i modules and %i items read %j', (modules, items, text) => expect(filesMeta(modules, items)).toBe(text));
  it('counts one item in the singular', () => expect(plural(1, 'item')).toBe('1 item'));
});

describe('the line under the files', () => {
  const file = (id: string) => ({ type: 'File' as const, contentId: id, fileIds: [] });
  const page = (...ids: string[]) => ({ type: 'Page' as const, contentId: null, fileIds: ids });
  const link = { type: 'ExternalUrl' as const, contentId: null, fileIds: [] };
  const modules = [{ items: [file('1'), page('2', '3'), link] }, { items: [file('4')] }];
  it.each([
    ['nothing new and nothing downloaded yet', new Set<string>(), [], '3 never downloaded on this computer.'],
    ['two new, one of them downloaded', new Set(['1', '4']), ['4'], '1 never downloaded on this computer.'],
    ['a page counts once one of its files is down', new Set<string>(), ['1', '3'], '1 never downloaded on this computer.'],
    ['every item with files downloaded', new Set<string>(), ['1', '2', '4'], 'Everything here has been downloaded at least once.'],
  ])('%s', (_, newIds, saved, text) => {
    expect(filesFooter(true, modules, newIds, (id) => saved.includes(id))).toBe(text);
  });
  it('says where files come from without a token, or with nothing to download', () => {
    expect(filesFooter(false, modules, new Set(), () => false)).toBe('Files are read from Canvas each time you open this unit.');
    expect(filesFooter(true, [{ items: [link] }], new Set(), () => false)).toBe('Read from Canvas each time you open this unit.');
    expect(filesFooter(true, [], new Set(), () => false)).toBe('Read from Canvas each time you open this unit.');
  });
});

describe('workspaces', () => {
  it('belong by assignment id or by a name in any case', () => {
    expect(workspaceBelongs(a('7', 'Essay', null), ws({ canvasAssignmentId: '7', name: 'Other' }))).toBe(true);
    expect(workspaceBelongs(a('7', 'Lab Report', null), ws({ name: ' lab report ' }))).toBe(true);
    expect(workspaceBelongs(a('7', 'Lab Report', null), ws({ folder: 'LAB REPORT', name: 'x' }))).toBe(true);
    expect(workspaceBelongs(a('7', 'Essay', null), ws({ canvasAssignmentId: '8', name: 'Reading log' }))).toBe(false);
  });
});
