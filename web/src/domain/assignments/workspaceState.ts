// The workspace state file "_workspace.json": what the student chose to
// include, labels, their own criterion scores, the mark target, the
// submission note, deliverables, outline, brainstorm and tasks. The file may
// have been edited by hand, so every member is checked and bounded on reading.
import { isRecord, parseJson } from '@/domain/notes/json';

export interface Deliverable {
  id: string;
  text: string;
  done: boolean;
  source: 'ai' | 'manual';
}
export interface OutlineItem {
  id: string;
  title: string;
  target: number;
}
export interface Task {
  id: string;
  text: string;
  due: string;
  done: boolean;
}
export type MarkTarget = { kind: 'draft' } | { kind: 'file'; rel: string } | null;

export interface WorkspaceState {
  v: 1;
  include: Record<string, boolean>;
  labels: Record<string, string>;
  self: Record<string, number | null>;
  markTarget: MarkTarget;
  submission: string;
  deliverables: Deliverable[];
  outline: OutlineItem[];
  brainstorm: string;
  tasks: Task[];
}

export const emptyState = (): WorkspaceState => ({
  v: 1,
  include: {},
  labels: {},
  self: {},
  markTarget: null,
  submission: '',
  deliverables: [],
  outline: [],
  brainstorm: '',
  tasks: [],
});

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const MAX_MAP = 2000;

/** A workspace-relative path: no leading "/", no empty, "." or ".." segment, no "\" or control character. */
export function isRelativePath(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.length > 0 &&
    value.length <= 400 &&
    !value.startsWith('/') &&
    !value.includes('\\') &&
    !CONTROL.test(value) &&
    !value.split('/').some((s) => s === '' || s === '.' || s === '..')
  );
}

export const isSelfKey = (value: string): boolean => /^[A-Za-z0-9_:.-]{1,80}$/.test(value);

function text(value: unknown, limit: number): string | undefined {
  return typeof value === 'string' && value.length <= limit ? value : undefined;
}

function cut(value: unknown, limit: number): string {
  return typeof value === 'string' ? value.slice(0, limit) : '';
}

function entries(value: unknown): Array<[string, unknown]> {
  return isRecord(value) ? Object.entries(value).slice(0, MAX_MAP) : [];
}

/** The state from any value; what breaks a rule is dropped, not the whole file. */
export function normaliseState(value: unknown): WorkspaceState {
  const o = isRecord(value) ? value : {};
  const state = emptyState();
  for (const [k, v] of entries(o.include)) if (isRelativePath(k) && typeof v === 'boolean') state.include[k] = v;
  for (const [k, v] of entries(o.labels)) {
    const label = text(v, 40);
    if (isRelativePath(k) && label !== undefined) state.labels[k] = label;
  }
  for (const [k, v] of entries(o.self)) {
    if (isSelfKey(k) && (v === null || (typeof v === 'number' && Number.isFinite(v)))) state.self[k] = v;
  }
  const t = o.markTarget;
  if (isRecord(t) && t.kind === 'draft') state.markTarget = { kind: 'draft' };
  else if (isRecord(t) && t.kind === 'file' && isRelativePath(t.rel)) state.markTarget = { kind: 'file', rel: t.rel };
  state.submission = cut(o.submission, 400);
  const list = (v: unknown, limit: number) => (Array.isArray(v) ? v.slice(0, limit).filter(isRecord) : []);
  state.deliverables = list(o.deliverables, 50).map((d) => ({
    id: cut(d.id, 60),
    text: cut(d.text, 400),
    done: d.done === true,
    source: d.source === 'ai' ? 'ai' : 'manual',
  }));
  state.outline = list(o.outline, 60).map((d) => {
    const n = typeof d.target === 'number' && Number.isFinite(d.target) ? Math.round(d.target) : 0;
    return { id: cut(d.id, 60), title: cut(d.title, 200), target: Math.min(100_000, Math.max(0, n)) };
  });
  state.brainstorm = cut(o.brainstorm, 60_000).replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, ' ');
  state.tasks = list(o.tasks, 100).map((d) => ({
    id: cut(d.id, 60),
    text: cut(d.text, 400),
    due: typeof d.due === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(d.due) ? d.due : '',
    done: d.done === true,
  }));
  return state;
}

/** The file's text read back; unreadable JSON reads as the empty state. */
export function readState(textValue: string): WorkspaceState {
  try {
    return normaliseState(parseJson(textValue.slice(0, 4_000_000)));
  } catch {
    return emptyState();
  }
}

export function writeState(state: WorkspaceState): string {
  const s = normaliseState(state);
  return JSON.stringify(s, null, 2) + '\n';
}
