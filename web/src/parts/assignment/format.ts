// Small texts of the workspace pages: relative due dates, sizes, kinds.
import { calendarDaysBetween, clockTime, SHORT_MONTHS } from '@/ui/dates';

export function relativeDue(due: string, now: Date): string {
  const at = Date.parse(due);
  if (!Number.isFinite(at)) return due;
  const days = calendarDaysBetween(now, new Date(at));
  if (days === 0) return 'due today';
  if (days === 1) return 'due tomorrow';
  if (days > 1) return `due in ${days} days`;
  if (days === -1) return 'due yesterday';
  return `due ${-days} days ago`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  const mb = bytes / (1024 * 1024);
  return mb < 10 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

const KINDS: Array<[RegExp, string]> = [
  [/\.pdf$/i, 'PDF'],
  [/\.(docx?|pages|rtf|odt)$/i, 'Word'],
  [/\.(xlsx?|csv|numbers|ods)$/i, 'Sheet'],
  [/\.(pptx?|key|odp)$/i, 'Slides'],
  [/\.txt$/i, 'Text'],
  [/\.(md|markdown)$/i, 'Markdown'],
  [/\.(png|jpe?g|gif|webp|heic)$/i, 'Image'],
];

export function kindLabel(name: string): string {
  for (const [re, label] of KINDS) if (re.test(name)) return label;
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toUpperCase() : 'File';
}

export const OPENS_IN_APP = /\.(pdf|doc|docx|ppt|pptx|xls|xlsx|csv|md|txt|png|jpg|jpeg|key|pages|numbers)$/i;
export const MARKABLE = /\.(pdf|doc|docx|txt|md|markdown)$/i;
const WORKING = new Set(['brief.md', 'rubric.md', 'plan.md']);

export function canMark(rel: string): boolean {
  if (rel === 'draft.md') return true;
  if (WORKING.has(rel) || rel.startsWith('marking/')) return false;
  return MARKABLE.test(rel);
}

const ORDER = ['draft.md', 'brief.md', 'rubric.md', 'plan.md'];

/** draft, brief, rubric, plan, the other files, then marking runs; by path within each. */
export function fileOrder(a: string, b: string): number {
  const rank = (r: string) => (ORDER.includes(r) ? ORDER.indexOf(r) : r.startsWith('marking/') ? 9 : 5);
  return rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0);
}

export function timeText(ms: number | null): string {
  if (ms === null) return '';
  const d = new Date(ms);
  return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]}, ${clockTime(d)}`;
}
