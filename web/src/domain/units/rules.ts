// The units pages' own rules, kept apart from the pages so each can be held to
// its cases: hub titles, the weeks list's folding, the "This week" and "What to
// do now" choices, the outline's exam, download kinds and file paths.
import { assessmentKind } from '@/domain/calendars/kinds';
import { weekOfName, type Folder, type ModuleItem, type ModuleRecord } from '@/domain/canvas';
import type { Stream } from '@/platform/routes/routes';
import { calendarDaysBetween } from '@/ui/dates';
import { platformText } from '@/platform/platformWords';
import type { Assessment, Unit } from '@/domain/study';
import type { WorkspaceRecord } from '@/domain/assignments/workspace';
import { workspaceBelongs, workspaceOfAssessment } from '@/domain/assignments/belongs';

/** A route's code when it is a unit code, upper-cased; null otherwise. */
export function routeUnitCode(value: unknown): string | null {
  return typeof value === 'string' && /^[A-Za-z]{4}\d{4}$/.test(value) ? value.toUpperCase() : null;
}

/** The hub's title: a given one, else the unit's name when it says more than its code, else the code. */
export function hubTitle(code: string, unit: Pick<Unit, 'name'> | null | undefined, given?: string | null): string {
  if (given) return given;
  const name = unit?.name?.trim();
  return name && name.toUpperCase() !== code.toUpperCase() ? name : code;
}

export const plural = (n: number, word: string, many = `${word}s`) => `${n} ${n === 1 ? word : many}`;

/** The files panel's meta: modules, then items (headings not counted). */
export const filesMeta = (modules: number, items: number) => `${plural(modules, 'module')} · ${plural(items, 'item')}`;
/** One decimal where the value is not whole. */
export const figure = (n: number) => (Number.isInteger(n) ? String(n) : n.toFixed(1));

// ------------------------------------------------------------------ weeks list

export interface Folding {
  /** The last folded week, or null when nothing folds. */
  foldedTo: number | null;
}

/** Weeks before anchor − 1 fold into one row once the anchor week is above 2. */
export function folding(anchor: number | null): Folding {
  if (anchor === null || anchor <= 2) return { foldedTo: null };
  const last = anchor - 2;
  return { foldedTo: last >= 1 ? last : null };
}

export function canvasMeta(state: 'off' | 'loading' | 'ready' | 'error', weeksWithModules: number): string | null {
  if (state === 'off') return 'Canvas is not connected';
  if (state === 'error') return 'Canvas modules could not be read';
  if (state === 'loading') return null;
  return weeksWithModules > 0 ? `${plural(weeksWithModules, 'week')} on Canvas` : 'Canvas has no weekly modules';
}

// --------------------------------------------------------- open assessments

const HOUR = 3_600_000;

export function isOpen(a: Pick<Assessment, 'status' | 'due'>): boolean {
  return (a.status === 'todo' || a.status === 'doing') && !!a.due && !Number.isNaN(Date.parse(a.due));
}

const dueMs = (a: Pick<Assessment, 'due'>) => (a.due ? Date.parse(a.due) : Number.POSITIVE_INFINITY);

/** Earliest due first, no date or an unreadable one last, then by name. */
export function byDueThenName(a: Pick<Assessment, 'due' | 'name'>, b: Pick<Assessment, 'due' | 'name'>): number {
  const at = (x: Pick<Assessment, 'due'>) => {
    const t = dueMs(x);
    return Number.isNaN(t) ? Number.POSITIVE_INFINITY : t;
  };
  return at(a) - at(b) || a.name.localeCompare(b.name);
}

/** Open assessments with a due date, earliest first, then by unit code. */
export function openByDue<A extends Pick<Assessment, 'status' | 'due' | 'unit'>>(list: readonly A[]): A[] {
  return list.filter(isOpen).sort((a, b) => dueMs(a) - dueMs(b) || a.unit.localeCompare(b.unit));
}

export const isExam = (a: Pick<Assessment, 'name' | 'group'> & { kind?: string | null; final?: boolean }) =>
  assessmentKind({ name: a.name, group: a.group, kind: a.kind, final: a.final }) === 'exam';

export const hoursUntil = (a: Pick<Assessment, 'due'>, now: Date) => (dueMs(a) - now.getTime()) / HOUR;

export function dueWords(a: Pick<Assessment, 'due'>, now: Date): string {
  const hours = hoursUntil(a, now);
  if (hours < 0) return 'Overdue';
  if (hours <= 48) return 'Due within 48 hours';
  return `Due in ${calendarDaysBetween(now, new Date(dueMs(a)))} days`;
}

export type ThisWeekItem =
  | { kind: 'assessment'; assessment: Assessment; action: 'Open exams' | 'Open workspace' | 'Start workspace'; workspace: WorkspaceRecord | null }
  | { kind: 'lecture'; week: number; sub: 'No notes yet' | 'Never written up' }
  | { kind: 'cards'; count: number };

/**
 * At most three things for this week: an assessment due within 48 hours, this
 * week's lecture without notes, cards due, then an assessment due within 14
 * days or the latest earlier lecture never written up.
 */
export function thisWeekItems(input: {
  assessments: readonly Assessment[];
  now: Date;
  anchor: number | null;
  hasLecture: (week: number) => boolean;
  weeksWithModules: readonly number[];
  cardsDue: number;
  workspaces: readonly WorkspaceRecord[];
}): ThisWeekItem[] {
  const { now, anchor } = input;
  const next = openByDue(input.assessments)[0] ?? null;
  const items: ThisWeekItem[] = [];
  const assessmentItem = (a: Assessment): ThisWeekItem => {
    const workspace = workspaceOfAssessment(input.workspaces, a);
    return { kind: 'assessment', assessment: a, workspace, action: isExam(a) ? 'Open exams' : workspace ? 'Open workspace' : 'Start workspace' };
  };
  const soon = next !== null && hoursUntil(next, now) <= 48;
  if (soon) items.push(assessmentItem(next));
  if (anchor !== null && !input.hasLecture(anchor)) items.push({ kind: 'lecture', week: anchor, sub: 'No notes yet' });
  if (input.cardsDue > 0) items.push({ kind: 'cards', count: input.cardsDue });
  if (!soon && next !== null && calendarDaysBetween(now, new Date(dueMs(next))) <= 14) items.push(assessmentItem(next));
  else if (anchor !== null) {
    const earlier = (input.weeksWithModules.length > 0 ? input.weeksWithModules : Array.from({ length: anchor - 1 }, (_, i) => i + 1))
      .filter((w) => w < anchor)
      .sort((a, b) => b - a);
    const missing = earlier.find((w) => !input.hasLecture(w));
    if (missing !== undefined) items.push({ kind: 'lecture', week: missing, sub: 'Never written up' });
  }
  return items.slice(0, 3);
}

// ------------------------------------------------------------ what to do now

export type Verb = 'notes' | 'assignments' | 'exams';

export interface VerbInput {
  anchor: number | null;
  /** Weeks 1..anchor whose lecture has no content. */
  weeksToWrite: number;
  nextAssignmentHours: number | null;
  assignmentsWithin14: number;
  nextExamHours: number | null;
  cardsDue: number;
}

export function primaryVerb(v: VerbInput): Verb {
  if (v.nextAssignmentHours !== null && v.nextAssignmentHours <= 48) return 'assignments';
  if ((v.nextExamHours !== null && v.nextExamHours <= 48) || v.cardsDue > 0) return 'exams';
  if (v.weeksToWrite > 0) return 'notes';
  if (v.assignmentsWithin14 > 0) return 'assignments';
  return 'notes';
}

/** Weeks 1 to the anchor week whose lecture has no content, and the latest of them. */
export function weeksToWriteUp(anchor: number | null, hasLecture: (week: number) => boolean): { count: number; next: number | null } {
  if (anchor === null) return { count: 0, next: null };
  let count = 0;
  let next: number | null = null;
  for (let w = 1; w <= anchor; w += 1) {
    if (!hasLecture(w)) {
      count += 1;
      next = w;
    }
  }
  return { count, next };
}

// ----------------------------------------------------------------- outline

const FINAL_NAME = /^final exam(ination)?$/i;

/** The unit's main exam: the unmarked, weighted exam with the largest weight (earliest on ties), else one flagged final. */
export function mainExam<A extends Assessment & { final?: boolean }>(list: readonly A[]): A | null {
  const unmarked = (a: A) => a.mark === null || a.mark === undefined || a.mark === '';
  const exams = list.filter((a) => unmarked(a) && typeof a.weight === 'number' && a.weight > 0 && isExam(a));
  exams.sort((a, b) => (b.weight as number) - (a.weight as number) || dueMs(a) - dueMs(b));
  return exams[0] ?? list.find((a) => a.final) ?? null;
}

/** Whether an assessment's name is the unit's final exam under one of its usual names. */
export const isFinalExamName = (name: string) => FINAL_NAME.test(name.trim());

export function examName(name: string): string {
  return isFinalExamName(name) ? 'Final exam' : name;
}

// ---------------------------------------------------------------- workspaces

export { workspaceBelongs, workspaceOfAssessment };

// -------------------------------------------------------------------- files

export type DownloadKind = 'exam' | 'assignment' | 'tutorial' | 'lecture' | 'material';
const TUTORIAL = /tutorial|workshop|practical|problem set|tute|\blab\b/i;

/** What a course-site item is, from its title and its module's name: the first rule that matches wins. */
export function downloadKind(title: string, module: Pick<ModuleRecord, 'name' | 'week'>): DownloadKind {
  const text = `${title} ${module.name}`;
  if (/exam|revision/i.test(text)) return 'exam';
  if (/assignment|brief|essay|report|submission/i.test(text)) return 'assignment';
  if (TUTORIAL.test(text)) return 'tutorial';
  if (module.week !== null || /lecture|slide/i.test(text)) return 'lecture';
  return 'material';
}

export const KIND_FOLDER: Record<DownloadKind, Folder> = {
  lecture: 'Lectures',
  tutorial: 'Tutorials',
  assignment: 'Materials',
  exam: 'Materials',
  material: 'Materials',
};

/** The week session an item starts: its module's week or the week its title names, and the stream its words name. */
export function itemSession(item: Pick<ModuleItem, 'title'>, module: Pick<ModuleRecord, 'name' | 'week'>): { week: number | null; stream: Stream } {
  return {
    week: module.week ?? weekOfName(item.title),
    stream: TUTORIAL.test(`${item.title} ${module.name}`) ? 'tutorial' : 'lecture',
  };
}

/** A file path from the file page's query, when it stays inside the unit's own folder. */
export function unitFilePath(raw: string | null, code: string): string | null {
  const path = (raw ?? '').trim();
  if (!path || path.startsWith('/') || path.includes('\\')) return null;
  const parts = path.split('/');
  if (parts.length < 2 || parts.some((p) => p === '' || p === '.' || p === '..')) return null;
  return parts[0] === code ? path : null;
}

export function itemTypeLabel(type: ModuleItem['type']): string {
  switch (type) {
    case 'File':
      return 'File';
    case 'Page':
      return 'Page';
    case 'Assignment':
      return 'Assignment';
    case 'Quiz':
      return 'Quiz';
    case 'SubHeader':
      return 'Heading';
    default:
      return 'Link';
  }
}

/** The file ids an item downloads: a page's embedded files, or a file's own id. */
type FileItem = Pick<ModuleItem, 'type' | 'contentId' | 'fileIds'>;

/**
 * The line under a unit's files. Only items that carry files can have been
 * downloaded, so "everything" is said once each of them has been, not
 * merely when nothing is new since the last sync.
 */
export function filesFooter(
  token: boolean,
  modules: ReadonlyArray<{ items: readonly FileItem[] }>,
  newIds: ReadonlySet<string>,
  saved: (fileId: string) => boolean,
): string {
  if (!token) return 'Files are read from Canvas each time you open this unit.';
  const withFiles = modules.flatMap((m) => m.items.map(itemFileIds).filter((ids) => ids.length > 0));
  const fresh = withFiles.filter((ids) => ids.some((id) => newIds.has(id) && !saved(id))).length;
  if (fresh > 0) return platformText(`${fresh} never downloaded on this Mac.`);
  const never = withFiles.filter((ids) => !ids.some(saved)).length;
  if (never > 0) return platformText(`${never} never downloaded on this Mac.`);
  if (withFiles.length > 0) return 'Everything here has been downloaded at least once.';
  return 'Read from Canvas each time you open this unit.';
}

export function itemFileIds(item: Pick<ModuleItem, 'type' | 'contentId' | 'fileIds'>): string[] {
  if (item.type === 'Page') return item.fileIds.filter(Boolean);
  if (item.type === 'File' && item.contentId) return [item.contentId];
  return [];
}
