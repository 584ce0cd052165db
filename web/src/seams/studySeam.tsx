// Seam: the parts of the course picture whose features arrive later: the
// deadline list behind "due this week", the class auto-start redirect, the
// what-changed digest and the grade bands. The study data store itself lives
// in src/study.
import type { AssessmentStatus, Assessment } from '@/study';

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

/** The digest refresher: draws nothing yet. */
export function DigestRefresher() {
  return null;
}

/** The grade band of an average mark. */
export function gradeBand(average: number): string {
  if (average >= 85) return 'High Distinction';
  if (average >= 75) return 'Distinction';
  if (average >= 65) return 'Credit';
  if (average >= 50) return 'Pass';
  return 'Fail';
}
