// The study data store's records and the pure rules that shape them: units
// from Canvas and from manual deadlines, assessments with the student's own
// status overrides and typed marks laid over them, and the connection summary.
import type { AssessmentRecord, CanvasSnapshot, UnitRecord } from '@/domain/canvas';
import type { CalendarEvent, Timetable } from '@/domain/calendars';
import type { StatusRecord } from '@/domain/study/status';

export type LiveState = 'syncing' | 'live' | 'error' | 'empty';
export type AssessmentStatus = 'todo' | 'doing' | 'submitted' | 'marked';
export const STATUSES: readonly AssessmentStatus[] = ['todo', 'doing', 'submitted', 'marked'];

export type TimetableEvent = CalendarEvent;
export type { Timetable };

export interface Unit {
  code: string;
  name: string;
  score: number | null;
  courseId: string | null;
  campus: string;
  captured: number;
  cards: number;
}

/** A Canvas assessment as the student tracks it: their own status, and what they added by hand. */
export interface Assessment extends Omit<AssessmentRecord, 'status'> {
  status: AssessmentStatus;
  kind?: string;
  note?: string;
  manual?: true;
  /** Canvas itself released a mark for it; a mark the student typed does not set this. */
  released?: true;
  /** The student recorded a minimum mark for it (the hurdle store). */
  hurdle?: true;
  ai: 'na';
}

/** A deadline the student added by hand. */
export interface ManualDeadline {
  id: string;
  unit: string;
  name: string;
  weight: number | null;
  due: string | null;
  kind?: string;
  note?: string;
}

export interface PastResult {
  id: string;
  code: string;
  name: string;
  mark: number;
  credit: number;
  term: string;
  source: string;
}

export interface Live {
  state: LiveState;
  desktop: boolean;
  canvasConfigured: boolean;
  ai: boolean;
  aiRoute: StatusRecord['aiRoute'] | null;
  models: { quick: string; deep: string } | null;
  vault: StatusRecord['vault'];
  me: { name: string } | null;
  syncedAt: string | null;
  error: string | null;
  timetableError: string | null;
}

export function startingLive(desktop: boolean): Live {
  return {
    state: desktop ? 'syncing' : 'empty',
    desktop,
    canvasConfigured: false,
    ai: false,
    aiRoute: null,
    models: null,
    vault: null,
    me: null,
    syncedAt: null,
    error: null,
    timetableError: null,
  };
}

/** "manual:…" or "past:…": the time in base 36 and six random base-36 characters. */
export function newId(prefix: 'manual' | 'past', now: number = Date.now()): string {
  let tail = '';
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  for (const b of bytes) tail += (b % 36).toString(36);
  return `${prefix}:${now.toString(36)}${tail}`;
}

const UNIT_CODE = /^[A-Z]{4}\d{4}$/;

/** Canvas units in their order, then every code only manual deadlines name, sorted. */
export function unitsFrom(canvas: readonly UnitRecord[], manual: readonly ManualDeadline[]): Unit[] {
  const units: Unit[] = canvas.map((u) => ({
    code: u.code,
    name: u.name,
    score: u.score,
    courseId: u.id,
    campus: '',
    captured: 0,
    cards: 0,
  }));
  const known = new Set(units.map((u) => u.code));
  const extra = [...new Set(manual.map((m) => m.unit).filter((code) => typeof code === 'string' && code !== '' && !known.has(code)))].sort();
  for (const code of extra) units.push({ code, name: code, score: null, courseId: null, campus: '', captured: 0, cards: 0 });
  return units;
}

export function isUnitCode(code: string): boolean {
  return UNIT_CODE.test(code);
}

function fromCanvas(a: AssessmentRecord): Assessment {
  const out: Assessment = {
    id: a.id,
    unit: a.unit,
    name: a.name,
    due: a.due,
    dueText: a.dueText,
    weight: a.weight,
    group: a.group,
    status: a.status,
    mark: a.mark,
    url: a.url,
    ai: 'na',
  };
  if (a.groupWork) out.groupWork = true;
  if (a.status === 'marked' && a.mark !== null) out.released = true;
  return out;
}

function fromManual(m: ManualDeadline): Assessment {
  const out: Assessment = {
    id: m.id,
    unit: m.unit,
    name: m.name,
    due: m.due ?? null,
    dueText: m.due ? '' : 'No due date',
    weight: typeof m.weight === 'number' && Number.isFinite(m.weight) ? m.weight : null,
    group: '',
    status: 'todo',
    mark: null,
    url: null,
    manual: true,
    ai: 'na',
  };
  if (m.kind !== undefined) out.kind = m.kind;
  if (m.note !== undefined) out.note = m.note;
  return out;
}

/**
 * Canvas assessments then manual deadlines, as pages see them: an override
 * counts only while the base status is "todo"; a typed mark (0 included)
 * marks the assessment whatever its base status.
 */
export function assessmentsView(
  canvas: readonly AssessmentRecord[],
  manual: readonly ManualDeadline[],
  overrides: Readonly<Record<string, AssessmentStatus>>,
  marks: Readonly<Record<string, number>>,
): Assessment[] {
  return [...canvas.map(fromCanvas), ...manual.map(fromManual)].map((a) => {
    let status = a.status;
    const override = Object.hasOwn(overrides, a.id) ? overrides[a.id] : undefined;
    if (status === 'todo' && override && STATUSES.includes(override)) status = override;
    const typed = Object.hasOwn(marks, a.id) ? marks[a.id] : undefined;
    if (typeof typed === 'number' && Number.isFinite(typed)) return { ...a, mark: typed, status: 'marked' };
    return status === a.status ? a : { ...a, status };
  });
}

/** The snapshot's parts the store keeps. */
export type CanvasPart = Pick<CanvasSnapshot, 'units' | 'assessments' | 'me' | 'syncedAt'>;

// ---------------------------------------------------------------- connection summary

export type ConnectionStatus = 'attention' | 'syncing' | 'connected' | 'off';

export interface ConnectionSummary {
  text: string;
  status: ConnectionStatus;
  needs?: string[];
}

/** "just now", "5 min ago", "3 h ago", "yesterday", "4 days ago". */
export function timeSince(then: Date, now: Date): string {
  const minutes = Math.floor((now.getTime() - then.getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

function connection(configured: boolean, failing: boolean): 'attention' | 'connected' | 'off' {
  if (!configured) return 'off';
  return failing ? 'attention' : 'connected';
}

/** What the title bar, Settings and the calendar page say about the connections. */
export function connectionSummary(
  live: Pick<Live, 'state' | 'timetableError' | 'ai' | 'syncedAt'>,
  feedError: boolean,
  keyRejected: boolean,
  now: Date,
): ConnectionSummary {
  const states: Array<[string, 'attention' | 'connected' | 'off']> = [
    ['Canvas', connection(live.state !== 'empty', live.state === 'error')],
    ['Timetable', connection(true, typeof live.timetableError === 'string' && live.timetableError !== '')],
    ['Calendar feed', feedError ? 'attention' : 'off'],
    ['AI', connection(live.ai || keyRejected, keyRejected)],
  ];
  const needs = states.filter(([, s]) => s === 'attention').map(([name]) => name);
  if (needs.length > 0) return { text: 'Needs attention', status: 'attention', needs };
  if (live.state === 'syncing') return { text: 'Syncing', status: 'syncing' };
  if (live.state === 'live') {
    const synced = live.syncedAt ? new Date(live.syncedAt) : null;
    const text = synced && !Number.isNaN(synced.getTime()) ? `Synced ${timeSince(synced, now)}` : 'Connected';
    return { text, status: 'connected' };
  }
  return { text: 'Not connected', status: 'off' };
}

/** The tooltip for connections that need attention. */
export function needsSentence(needs: readonly string[]): string {
  if (needs.length === 1) return `${needs[0]} needs attention. Open Connections to fix it.`;
  const names = `${needs.slice(0, -1).join(', ')} and ${needs[needs.length - 1]}`;
  return `${names} need attention. Open Connections to fix it.`;
}

/** Canvas's own connection state: off without a token, attention after a failed load. */
export function canvasStatus(live: Pick<Live, 'state'>): 'off' | 'attention' | 'connected' {
  if (live.state === 'empty') return 'off';
  return live.state === 'error' ? 'attention' : 'connected';
}
