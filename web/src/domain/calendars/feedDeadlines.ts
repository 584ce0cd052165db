// The assignment deadlines a Canvas calendar feed lists, read from its
// events on the calendar reader's thread: a feed can run to megabytes.
import type { CalendarEvent } from './ics';

export interface FeedDeadline {
  id: string;
  title: string;
  unit: string | null;
  due: string;
}

/** A title less one trailing bracketed group ("Essay 1 [course_101]" → "Essay 1"). */
export function feedTitle(title: string): string {
  const end = title.trimEnd();
  if (!end.endsWith(']')) return title;
  const open = end.lastIndexOf('[');
  if (open < 0 || end.lastIndexOf(']', end.length - 2) > open) return title;
  const cleaned = end.slice(0, open).trim();
  return cleaned === '' ? title : cleaned;
}

/** The assignment deadlines among a feed's events, each assignment once, by due time. */
export function feedDeadlines(events: readonly CalendarEvent[]): FeedDeadline[] {
  const seen = new Set<string>();
  const out: FeedDeadline[] = [];
  for (const event of events) {
    const uid = event.uid.replace(/#r?\d+$/, '');
    if (!/assignment/i.test(uid) || seen.has(uid)) continue;
    seen.add(uid);
    out.push({ id: `feed:${uid}`, title: feedTitle(event.title), unit: event.unit, due: event.start });
  }
  return out.sort((a, b) => (a.due < b.due ? -1 : a.due > b.due ? 1 : 0));
}
