// Mounted once in the workspace frame: on the bare units list, during a class,
// it opens that class's week session once.
import { useEffect } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useStudyData } from '@/domain/study';
import { classRoute } from '@/domain/units/classRoute';
import { claimClass, classToOpen, dayEntries } from './autostart';

export function ClassAutoStart() {
  const location = useLocation();
  const navigate = useNavigate();
  const { timetable, units } = useStudyData();
  const bare = location.pathname === '/units' && location.search === '' && (location.state === null || location.state === undefined);
  useEffect(() => {
    if (!bare) return;
    const now = new Date();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
    const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
    const open = classToOpen(dayEntries(timetable ? timetable.events.between(today, tomorrow) : [], now), now, units.map((u) => u.code));
    if (!open || !claimClass(open.cls)) return;
    navigate(classRoute({ unit: open.cls.unit, title: open.cls.title }, open.week), {
      replace: true,
      state: { autoStart: { unit: open.cls.unit, stream: open.cls.stream, from: '/units' } },
    });
  }, [bare, timetable, units, navigate]);
  return null;
}
