// Route "*": old paths go to their current form, anything else to Today,
// replacing the entry so the redirect leaves nothing in the history.
import { useEffect, useMemo } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useStudyData } from '@/domain/study';
import { weekOrPrevious } from '@/domain/semester';
import { useNow } from '@/ui';
import { legacyPath, type CurrentClass } from '@/platform/routes/legacy';
import { classStream } from '@/platform/routes/classes';
import { isUnitCode } from '@/platform/routes/routes';

export function useCurrentClass(): CurrentClass | null {
  const { timetable } = useStudyData();
  const now = useNow();
  // Only the classes under this moment are made: the timetable may hold a million.
  return useMemo(() => currentClassAt(now, timetable ? timetable.events.between(now.getTime(), now.getTime() + 1) : []), [now, timetable]);
}

export function currentClassAt(
  now: Date,
  events: ReadonlyArray<{ title: string; unit: string | null; start: string; end: string; allDay?: boolean }>,
): CurrentClass | null {
  const week = weekOrPrevious(now);
  if (week === null) return null;
  const under = events.filter((e) => {
    if (e.allDay) return false;
    const start = new Date(e.start);
    const end = new Date(e.end);
    return start.toDateString() === now.toDateString() && start <= now && end > now;
  });
  if (under.length !== 1) return null;
  const cls = under[0];
  const stream = classStream(cls.title);
  if (!cls.unit || !isUnitCode(cls.unit) || !stream) return null;
  return { unit: cls.unit.toUpperCase(), week, stream };
}

export function CatchAll() {
  const location = useLocation();
  const navigate = useNavigate();
  const currentClass = useCurrentClass();
  useEffect(() => {
    const target = legacyPath(location.pathname + location.search, { currentClass }) ?? '/today';
    navigate(target, { replace: true });
  }, [location.pathname, location.search, currentClass, navigate]);
  return null;
}
