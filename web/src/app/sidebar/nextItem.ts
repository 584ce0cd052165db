// What comes next in a unit: a deadline that is close, else a class this
// week, else the first open deadline.
import { calendarDaysBetween, SHORT_MONTHS, SHORT_WEEKDAYS } from '@/ui/dates';
import { classStream } from '@/platform/routes/classes';
import type { Assessment, TimetableEvent } from '@/domain/study';

export type NextItem =
  | { kind: 'assessment'; unit: string; id: string; title: string; due: Date; overdue: boolean; weight: number | null }
  | { kind: 'class'; unit: string; title: string; start: Date };

const WEEK_MS = 7 * 24 * 3_600_000;

export function nextItem(code: string, t: Date, assessments: readonly Assessment[], events: readonly TimetableEvent[]): NextItem | null {
  const upper = code.toUpperCase();
  const candidates = assessments
    .filter((a) => a.unit.toUpperCase() === upper && (a.status === 'todo' || a.status === 'doing') && a.due)
    .map((a) => ({ a, due: new Date(a.due as string) }))
    .filter(({ due }) => !Number.isNaN(due.getTime()))
    .map(({ a, due }) => ({
      kind: 'assessment' as const,
      unit: upper,
      id: a.id,
      title: a.name,
      due,
      overdue: due.getTime() < t.getTime(),
      weight: a.weight,
    }))
    .sort(
      (x, y) =>
        Number(y.overdue) - Number(x.overdue) || x.due.getTime() - y.due.getTime() || (y.weight ?? 0) - (x.weight ?? 0),
    );
  const close = candidates.find((c) => c.overdue || c.due.getTime() - t.getTime() <= WEEK_MS);
  if (close) return close;
  const cls = events
    .filter((e) => !e.allDay && (e.unit ?? '').toUpperCase() === upper)
    .map((e) => ({ e, start: new Date(e.start) }))
    .filter(({ start }) => !Number.isNaN(start.getTime()) && start.getTime() >= t.getTime() && start.getTime() - t.getTime() <= WEEK_MS)
    .sort((x, y) => x.start.getTime() - y.start.getTime())[0];
  if (cls) return { kind: 'class', unit: upper, title: cls.e.title, start: cls.start };
  return candidates[0] ?? null;
}

export function dayWord(date: Date, t: Date): string {
  const days = calendarDaysBetween(t, date);
  if (days === 0) return 'today';
  if (days >= 1 && days <= 6) return SHORT_WEEKDAYS[date.getDay()];
  return `${SHORT_WEEKDAYS[date.getDay()]} ${date.getDate()} ${SHORT_MONTHS[date.getMonth()]}`;
}

export function clock12(date: Date): string {
  const h = date.getHours();
  const m = date.getMinutes();
  const hour = h % 12 === 0 ? 12 : h % 12;
  return `${hour}${m ? `:${String(m).padStart(2, '0')}` : ''}${h < 12 ? 'am' : 'pm'}`;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function classLabel(title: string, code: string): string {
  const stream = classStream(title);
  if (stream === 'lecture') return 'Lecture';
  if (stream === 'tutorial') return 'Tutorial';
  const stripped = title
    .replace(new RegExp(`\\b${escapeRegExp(code)}\\b`, 'gi'), '')
    .replace(/^[\s,:-]+|[\s,:-]+$/g, '');
  return stripped === '' ? 'Class' : stripped;
}

export function nextItemLine(item: NextItem, t: Date): string {
  if (item.kind === 'assessment') return `${item.title} · ${item.overdue ? 'overdue' : dayWord(item.due, t)}`;
  const word = dayWord(item.start, t);
  return `${classLabel(item.title, item.unit)} ${word === 'today' ? '' : `${word} `}${clock12(item.start)}`;
}
