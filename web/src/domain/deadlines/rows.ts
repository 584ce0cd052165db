// The deadline rows: every assessment of the semester (Canvas, added by the
// student, and exams from the exam details), with the effective status, the
// filters, the order by urgency, the page's meta line and the due texts.
import { assessmentKind, ASSESSMENT_KINDS, type AssessmentKind } from '@/domain/calendars/kinds';
import { deriveUnitDetails, mergeDetails, type ExamClasses, type ExamSource, type UnitExamDetails } from '@/domain/planning/exams';
import { dateLabel } from '@/domain/semester';
import { SHORT_WEEKDAYS, calendarDaysBetween, dueState, toDate, type Urgency } from '@/ui';
import type { Assessment, AssessmentStatus } from '@/domain/study';

export type RowSource = 'canvas' | 'manual' | 'exam';

export interface ExamInfo {
  name: string;
  venue: string;
  seat: string;
  conditions: string;
  source: ExamSource;
}

export interface DeadlineRow {
  id: string;
  assessment: Assessment;
  source: RowSource;
  kind: AssessmentKind;
  due: string | null;
  open: boolean;
  exam: ExamInfo | null;
}

export const STATUS_LABELS: Record<AssessmentStatus, string> = {
  todo: 'Not started',
  doing: 'In progress',
  submitted: 'Submitted',
  marked: 'Marked',
};

export type StatusChoice = 'open' | 'done' | 'submitted' | 'marked' | 'all';
export const STATUS_CHOICES: ReadonlyArray<{ value: StatusChoice; label: string }> = [
  { value: 'open', label: 'Open' },
  { value: 'done', label: 'Done' },
  { value: 'submitted', label: 'Submitted' },
  { value: 'marked', label: 'Marked' },
  { value: 'all', label: 'All' },
];

export interface Filters {
  unit: string | null;
  next7: boolean;
  aiAllowed: boolean;
  kinds: AssessmentKind[];
  status: StatusChoice;
  query: string;
}

export const ALL_KINDS: AssessmentKind[] = ASSESSMENT_KINDS.map((k) => k.kind);

export const DEFAULT_FILTERS: Filters = { unit: null, next7: false, aiAllowed: false, kinds: ALL_KINDS, status: 'open', query: '' };

const timeOf = (iso: string | null | undefined) => toDate(iso)?.getTime() ?? Number.NaN;
const normalName = (name: string) => name.trim().toLowerCase().replace(/\s+/g, ' ');

// ---------------------------------------------------------------- rows

function rowOf(given: Assessment, hurdles: Readonly<Record<string, number>>): DeadlineRow {
  const a: Assessment = Object.hasOwn(hurdles, given.id) && !given.hurdle ? { ...given, hurdle: true } : given;
  const kind = assessmentKind({ kind: a.kind, group: a.group, name: a.name });
  const exam: ExamInfo | null =
    a.manual && kind === 'exam' ? { name: a.name, venue: a.note?.trim() ?? '', seat: '', conditions: '', source: 'manual' } : null;
  return { id: a.id, assessment: a, source: a.manual ? 'manual' : 'canvas', kind, due: a.due ?? null, open: false, exam };
}

function counts(details: UnitExamDetails): boolean {
  if (details.source !== 'timetable' && details.source !== 'manual') return false;
  return details.when !== null || details.venue.trim() !== '' || details.seat.trim() !== '';
}

function takerOf(rows: readonly DeadlineRow[], details: UnitExamDetails): DeadlineRow | null {
  const free = rows.filter((r) => r.assessment.unit === details.unit && r.kind === 'exam' && !r.exam);
  if (free.length === 0) return null;
  const wanted = normalName(details.name);
  return (
    free.find((r) => normalName(r.assessment.name) === wanted) ??
    free.find((r) => /\bfinal\b/i.test(r.assessment.name)) ??
    (free.length === 1 ? free[0] : null) ??
    free.find((r) => !toDate(r.due)) ??
    null
  );
}

export function deadlineRows(
  assessments: readonly Assessment[],
  unitCodes: readonly string[],
  events: ExamClasses,
  stored: Readonly<Record<string, UnitExamDetails>>,
  now: Date,
  /** Assessment id → the minimum the student recorded as its hurdle. */
  hurdles: Readonly<Record<string, number>> = {},
): DeadlineRow[] {
  const rows = assessments.map((a) => rowOf(a, hurdles));
  const codes = [...new Set([...unitCodes, ...Object.keys(stored)])];
  for (const unit of codes) {
    const details = mergeDetails(deriveUnitDetails(unit, events, assessments), Object.hasOwn(stored, unit) ? stored[unit] : undefined);
    if (!counts(details)) continue;
    const info: ExamInfo = { name: details.name, venue: details.venue, seat: details.seat, conditions: details.conditions, source: details.source };
    const taker = takerOf(rows, details);
    if (taker) {
      taker.exam = info;
      if (details.when && toDate(details.when)) taker.due = details.when;
    } else if (details.when && toDate(details.when)) {
      const id = `exam:${unit}`;
      const assessment: Assessment = {
        id,
        unit,
        name: details.name || 'Final exam',
        due: details.when,
        dueText: '',
        weight: null,
        group: '',
        status: 'todo',
        mark: null,
        url: null,
        kind: 'exam',
        ai: 'na',
      };
      rows.push({ id, assessment, source: 'exam', kind: 'exam', due: details.when, open: false, exam: info });
    }
  }
  for (const r of rows) r.open = isOpen(r, now);
  return rows;
}

/** An open exam whose time has passed counts as sat ("submitted", shown as "Done"). */
export function satExam(row: Pick<DeadlineRow, 'kind' | 'due' | 'assessment'>, now: Date): boolean {
  const base = row.assessment.status;
  const t = timeOf(row.due);
  return row.kind === 'exam' && (base === 'todo' || base === 'doing') && !Number.isNaN(t) && t < now.getTime();
}

export function effectiveStatus(row: Pick<DeadlineRow, 'kind' | 'due' | 'assessment'>, now: Date): AssessmentStatus {
  return satExam(row, now) ? 'submitted' : row.assessment.status;
}

function isOpen(row: DeadlineRow, now: Date): boolean {
  const s = effectiveStatus(row, now);
  return s === 'todo' || s === 'doing';
}

/** The assessments with each row's due time and effective status, for other pages. */
export function rowsAsAssessments(rows: readonly DeadlineRow[], now: Date): Assessment[] {
  return rows.map((r) => {
    const status = effectiveStatus(r, now);
    if (r.due === (r.assessment.due ?? null) && status === r.assessment.status) return r.assessment;
    return { ...r.assessment, due: r.due, status };
  });
}

// ---------------------------------------------------------------- filtering and order

export type RuleOf = (assessment: Assessment) => string;

/**
 * The one measure of "this week" for every page: due from today up to seven
 * calendar days ahead; the Today card also keeps what fell overdue in the
 * last `overdueDays` days.
 */
export function inDueWeek(due: Date, now: Date, overdueDays = 0): boolean {
  const days = calendarDaysBetween(now, due);
  return days <= 7 && days >= -overdueDays;
}

export function dueWithinWeek(row: DeadlineRow, now: Date): boolean {
  const due = toDate(row.due);
  return row.open && due !== null && inDueWeek(due, now);
}

const AI_ALLOWED = new Set(['limited', 'allowed-acknowledge', 'allowed']);

export function filterRows(rows: readonly DeadlineRow[], filters: Filters, now: Date, ruleOf: RuleOf): DeadlineRow[] {
  const query = filters.query.trim().toLowerCase();
  return rows.filter((r) => {
    const a = r.assessment;
    if (filters.unit && a.unit !== filters.unit) return false;
    if (filters.next7 && !dueWithinWeek(r, now)) return false;
    if (filters.aiAllowed && !AI_ALLOWED.has(ruleOf(a))) return false;
    if (!filters.kinds.includes(r.kind)) return false;
    if (query && ![a.name, a.unit, a.note ?? ''].some((t) => t.toLowerCase().includes(query))) return false;
    switch (filters.status) {
      case 'all':
        return true;
      case 'open':
        return r.open;
      case 'done':
        return !r.open;
      default:
        return effectiveStatus(r, now) === filters.status;
    }
  });
}

/** Dated rows before undated ones; dated ones by due time, earliest first for 1 and latest first for -1. */
function byDue(a: DeadlineRow, b: DeadlineRow, direction: 1 | -1): number {
  const ta = timeOf(a.due);
  const tb = timeOf(b.due);
  if (Number.isNaN(ta) !== Number.isNaN(tb)) return Number.isNaN(ta) ? 1 : -1;
  return Number.isNaN(ta) ? 0 : (ta - tb) * direction;
}

function ascending(a: DeadlineRow, b: DeadlineRow): number {
  const wa = a.assessment.weight ?? -1;
  const wb = b.assessment.weight ?? -1;
  return (
    byDue(a, b, 1) || wb - wa || a.assessment.unit.localeCompare(b.assessment.unit) || a.assessment.name.localeCompare(b.assessment.name)
  );
}

/** By due time (none last), then weight, unit and name; finished lists show the latest first. */
export function sortRows(rows: readonly DeadlineRow[], status: StatusChoice): DeadlineRow[] {
  const latestFirst = status === 'done' || status === 'submitted' || status === 'marked';
  return [...rows].sort((a, b) => (latestFirst ? byDue(a, b, -1) || ascending(a, b) : ascending(a, b)));
}

/** The first open row in order that is not an exam. */
export function nextDueRow(rows: readonly DeadlineRow[]): DeadlineRow | null {
  return sortRows(rows, 'open').find((r) => r.open && r.kind !== 'exam' && r.source !== 'exam') ?? null;
}

export function examsOnly(kinds: readonly AssessmentKind[]): boolean {
  return kinds.length === 1 && kinds[0] === 'exam';
}

export function allKinds(kinds: readonly AssessmentKind[]): boolean {
  return ALL_KINDS.every((k) => kinds.includes(k));
}

/** The number on "Filters". */
export function filterCount(filters: Filters, view: 'list' | 'board'): number {
  let n = allKinds(filters.kinds) || examsOnly(filters.kinds) ? 0 : 1;
  if (view === 'list' && filters.status !== 'open' && filters.status !== 'done') n += 1;
  return n;
}

export function filtered(filters: Filters): boolean {
  return (
    filters.unit !== null ||
    filters.next7 ||
    filters.aiAllowed ||
    !allKinds(filters.kinds) ||
    filters.query.trim() !== '' ||
    filters.status !== 'open'
  );
}

export function pageMeta(rows: readonly DeadlineRow[], shown: number, filters: Filters, now: Date): string {
  if (rows.length === 0) return '';
  const parts: string[] = [];
  const isFiltered = filtered(filters);
  const open = rows.filter((r) => r.open);
  if (isFiltered) parts.push(`${shown} of ${rows.length}`);
  else parts.push(open.length === 0 ? 'Nothing left this semester' : `${open.length} left this semester`);
  const week = rows.filter((r) => dueWithinWeek(r, now)).length;
  if (!isFiltered || week > 0) parts.push(`${week} in the next 7 days`);
  const urgent = open.filter((r) => r.due && dueState(r.due, now).urgency === 'urgent' && !dueState(r.due, now).overdue).length;
  if (urgent > 0) parts.push(`${urgent} due in 48 h`);
  const doing = open.filter((r) => effectiveStatus(r, now) === 'doing').length;
  if (doing > 0) parts.push(`${doing} in progress`);
  return parts.join(' · ');
}

export function dueText(row: DeadlineRow, now: Date): { text: string; urgency: Urgency; overdue: boolean } {
  const due = toDate(row.due);
  if (!due) return { text: row.kind === 'exam' ? 'Date not out yet' : 'No due date', urgency: 'none', overdue: false };
  if (!row.open) return { text: dateLabel(due, now), urgency: 'none', overdue: false };
  const state = dueState(due, now);
  if (state.overdue) return { text: state.text, urgency: 'urgent', overdue: true };
  if (state.urgency === 'urgent') return { text: `${SHORT_WEEKDAYS[due.getDay()]}, ${state.text}`, urgency: 'urgent', overdue: false };
  return { text: dateLabel(due, now), urgency: state.urgency, overdue: false };
}

export function weightText(a: Pick<Assessment, 'weight'> & { hurdle?: boolean }, notStated = ''): string {
  if (a.hurdle) return 'Hurdle';
  return typeof a.weight === 'number' && Number.isFinite(a.weight) ? `${a.weight}%` : notStated;
}
