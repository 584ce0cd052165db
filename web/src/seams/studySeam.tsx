// Seam: the parts of the course picture whose features arrive later: the
// deadline list behind "due this week", the class auto-start redirect, the
// what-changed digest and the grade bands. The study data store itself lives
// in src/study.
import type { AssessmentStatus, Assessment } from '@/study';
import { band, bandName } from '@/deadlines/marks';

/** The open deadlines due from today up to seven calendar days ahead. */
export function useDueThisWeek(): Assessment[] {
  return [];
}

/** The status line of an assessment, shown in the Find palette. */
export function assessmentStatusLabel(status: AssessmentStatus): string {
  return { todo: 'Not started', doing: 'In progress', submitted: 'Submitted', marked: 'Marked' }[status];
}

/** The class auto-start redirect; it never redirects yet. */
export function ClassAutoStartRedirect() {
  return null;
}

/** The grade band's name of an average mark. */
export function gradeBand(average: number): string {
  return bandName(band(average));
}
