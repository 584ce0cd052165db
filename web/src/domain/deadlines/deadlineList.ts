// The parts of the course picture other pages read: the deadline list
// behind "due this week", the status line and the grade bands.
import { useMemo } from 'react';
import { useStudyData, type AssessmentStatus, type Assessment } from '@/domain/study';
import { rowsAsAssessments } from './rows';
import { band, bandName } from './marks';
import { useDeadlineRows, useDueThisWeekRows } from './useDeadlineRows';

/** The open deadlines due from today up to seven calendar days ahead. */
export function useDueThisWeek(): Assessment[] {
  const rows = useDueThisWeekRows();
  const { today } = useStudyData();
  return useMemo(() => rowsAsAssessments(rows, today), [rows, today]);
}

/**
 * The deadline list every page counts from: Canvas and hand-added
 * assessments with their effective status, plus the exams the timetable and
 * exam details date.
 */
export function useDeadlineList(): Assessment[] {
  const rows = useDeadlineRows();
  const { today } = useStudyData();
  return useMemo(() => rowsAsAssessments(rows, today), [rows, today]);
}

/** The status line of an assessment, shown in the Find palette. */
export function assessmentStatusLabel(status: AssessmentStatus): string {
  return { todo: 'Not started', doing: 'In progress', submitted: 'Submitted', marked: 'Marked' }[status];
}

/** The grade band's name of an average mark. */
export function gradeBand(average: number): string {
  return bandName(band(average));
}
