// Seam: the persona's host in the workspace. It draws nothing; so far it keeps
// the notch's picture of the day current, runs the nudge loop and runs the
// references desk, whose filing context also decides where files dropped on
// the notch go. The ask flag and the next-up item arrive with the assistant's
// conversation; until then the notch offers no asking and nothing is filed
// from the timetable.
import { useMemo } from 'react';
import { useNotchPublisher } from '@/companion/notchPublisher';
import { useNudgeLoop } from '@/nudges';
import { useReferencesDesk } from '@/references/useReferencesDesk';
import { useStudyData } from '@/study';

export function CompanionHost() {
  const { units } = useStudyData();
  const codes = useMemo(() => units.map((u) => u.code), [units]);
  const { context } = useReferencesDesk({ units: codes, nextUnit: null, nextTitle: null });
  useNotchPublisher({ unit: context.unit, ask: false });
  useNudgeLoop();
  return null;
}
