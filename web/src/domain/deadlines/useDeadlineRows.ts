// The deadline rows from the study data store, the timetable and the stored
// exam details, re-read when another window changes the exam details.
import { useEffect, useMemo, useState } from 'react';
import { DETAILS_KEY, readUnitDetails } from '@/domain/planning/exams';
import { useStudyData } from '@/domain/study';
import { useHurdles } from '@/domain/study/hurdles';
import { deadlineRows, dueWithinWeek, sortRows, type DeadlineRow } from './rows';

export function useStoredExamDetails() {
  const [details, setDetails] = useState(readUnitDetails);
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === DETAILS_KEY) setDetails(readUnitDetails());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  return details;
}

export function useDeadlineRows(): DeadlineRow[] {
  const { assessments, units, timetable, today } = useStudyData();
  const details = useStoredExamDetails();
  const hurdles = useHurdles();
  return useMemo(
    () => deadlineRows(assessments, units.map((u) => u.code), timetable?.events ?? [], details, today, hurdles),
    [assessments, units, timetable, details, today, hurdles],
  );
}

/** Open rows due from today up to seven calendar days ahead, in order. */
export function useDueThisWeekRows(): DeadlineRow[] {
  const rows = useDeadlineRows();
  const { today } = useStudyData();
  return useMemo(() => sortRows(rows.filter((r) => dueWithinWeek(r, today)), 'open'), [rows, today]);
}
