// How far away a due time is, in words and urgency.
import { calendarDaysBetween, toDate } from './dates';

export type Urgency = 'urgent' | 'soon' | 'none';

export interface DueState {
  date: Date | null;
  text: string;
  urgency: Urgency;
  hours: number;
  overdue: boolean;
}

export const URGENCY_CLASS: Record<Urgency, string> = {
  urgent: 'text-[var(--urgent)] font-semibold',
  soon: 'text-[var(--ink)] font-semibold',
  none: 'text-[var(--text-3)]',
};

export function dueState(due: Date | string | number | null | undefined, now: Date): DueState {
  const date = toDate(due);
  if (!date) return { date: null, text: 'no due date', urgency: 'none', hours: Infinity, overdue: false };
  const hours = (date.getTime() - now.getTime()) / 3_600_000;
  const urgency: Urgency = hours <= 48 ? 'urgent' : hours <= 168 ? 'soon' : 'none';
  const overdue = hours < 0;
  let text: string;
  if (overdue) {
    const late = -hours;
    if (late < 1) text = 'overdue';
    else if (late < 48) text = `overdue by ${Math.round(late)} h`;
    else text = `overdue by ${Math.round(late / 24)} days`;
  } else if (hours < 1) {
    text = `in ${Math.max(1, Math.round(hours * 60))} min`;
  } else {
    const days = calendarDaysBetween(now, date);
    if (days === 0) text = `in ${Math.max(1, Math.round(hours))} h`;
    else if (days === 1) text = 'tomorrow';
    else if (days < 14) text = `in ${days} days`;
    else text = `in ${Math.round(days / 7)} weeks`;
  }
  return { date, text, urgency, hours, overdue };
}
