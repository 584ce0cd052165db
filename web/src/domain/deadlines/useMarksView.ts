// Units and assessments as the averages see them: a released mark the student
// has not opened yet is left out until it is.
import { useMemo } from 'react';
import { useStudyData } from '@/domain/study';
import { readMarks } from '@/domain/study/storage';
import { heldMarks, unitsWithHeldHidden, useDigest, withHeldHidden } from './digest';

export function useMarksView() {
  const { units, assessments } = useStudyData();
  const digest = useDigest();
  return useMemo(() => {
    const held = heldMarks(digest, assessments, new Set(Object.keys(readMarks())));
    return { units: unitsWithHeldHidden(units, assessments, held), assessments: withHeldHidden(assessments, held) };
  }, [units, assessments, digest]);
}
