import { useWeekSession, weekSessionHasNotes } from '@/sessions/sessionStore';
import type { Stream } from '@/router/routes';

/** The week's line under a class: whether notes for that week's session have been started. */
export function WeekMaterialsLine({ unit, week, stream }: { unit: string; week: number; stream: Stream }) {
  useWeekSession(unit, stream, week); // follows the session as it changes
  const notes = weekSessionHasNotes(unit, stream, week) ? 'notes started' : 'no notes yet';
  return <p className="text-small text-[var(--text-2)]">{`Week ${week}: ${notes}`}</p>;
}
