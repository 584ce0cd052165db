// What a timetable holds, in one line: how busy a week is and the next class.
import { SHORT_WEEKDAYS } from '@/ui';
import type { CalendarEvent, ClassList } from '@/domain/calendars';
import { plural } from './text';

const WEEK_MS = 604_800_000;

export function classesAWeek(events: readonly CalendarEvent[], now: Date): number {
  const starts = events
    .map((e) => new Date(e.start).getTime())
    .filter((t) => Number.isFinite(t) && t >= now.getTime())
    .sort((a, b) => a - b);
  let most = 0;
  let first = 0;
  for (let last = 0; last < starts.length; last++) {
    while (starts[last] - starts[first] >= WEEK_MS) first++;
    most = Math.max(most, last - first + 1);
  }
  return most;
}

const firstOf = <T,>(items: Iterable<T>): T[] => {
  for (const item of items) return [item];
  return [];
};

const two = (n: number) => String(n).padStart(2, '0');

export function nextClass(events: readonly CalendarEvent[], now: Date): string | null {
  let best: CalendarEvent | null = null;
  let bestAt = Infinity;
  for (const event of events) {
    const at = new Date(event.start).getTime();
    if (Number.isFinite(at) && at >= now.getTime() && at < bestAt) {
      best = event;
      bestAt = at;
    }
  }
  if (!best) return null;
  const when = new Date(bestAt);
  return `${best.unit ? `${best.unit} ` : ''}${best.title}, ${SHORT_WEEKDAYS[when.getDay()]} ${two(when.getHours())}:${two(when.getMinutes())}`;
}

export function timetableSummary(events: readonly CalendarEvent[] | ClassList, now: Date): string {
  // The kept timetable is read by start: its week counts come from its times alone, its next class is the first from now.
  const kept = 'busiestWeek' in events;
  const count = kept ? events.busiestWeek(now.getTime()) : classesAWeek(events, now);
  const next = kept ? nextClass([...firstOf(events.from(now.getTime()))], now) : nextClass(events, now);
  const parts = [count > 0 ? `${plural(count, 'class', 'classes')} a week` : null, next ? `next ${next}` : null].filter(Boolean);
  return parts.length > 0 ? parts.join(' · ') : 'No classes coming up';
}
