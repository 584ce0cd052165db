// Conversation scope: what a chat is about (nothing, a unit, a week or an
// assessment of it, or a project folder), read from the page the student is
// on, with what follows from it: the policy context, the attachment folder,
// the automatic choice between quick and deep, the focus of a question and
// the starter prompts.
import { ruleOf, type PolicyContext } from '@/domain/ai/policy/aiPolicy';
import { safeName } from '@/domain/notes/values';

export type Scope =
  | { kind: 'none' }
  | { kind: 'unit'; unit: string; week?: number; assessmentId?: string; label?: string }
  | { kind: 'project'; unit: string; dir: string; assessmentId?: string; label: string; pimProject?: string };

export type UnitScope = Extract<Scope, { kind: 'unit' }>;
export type FolderScope = Extract<Scope, { kind: 'project' }>;

export const NO_SCOPE: Scope = { kind: 'none' };

/** The workspace facts the route needs (an assignment workspace record). */
export interface ScopeWorkspace {
  id: string;
  unit: string;
  name: string;
  canvasCourseId: string | null;
  canvasAssignmentId: string | null;
}

/** The assessment facts the route needs (an assessment of the study data). */
export interface ScopeAssessment {
  id: string;
  unit: string;
  name: string;
}

export function scopeKey(scope: Scope): string {
  if (scope.kind === 'none') return 'none';
  if (scope.kind === 'unit') return `unit:${scope.unit}:${scope.week ?? ''}:${scope.assessmentId ?? ''}`;
  return `project:${scope.dir}`;
}

const UNIT_CODE = /^[A-Za-z]{4}\d{4}$/;
const unitCode = (value: string | null | undefined): string | null => (value && UNIT_CODE.test(value) ? value.toUpperCase() : null);

function decode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

const pairOf = (w: ScopeWorkspace): string | null => (w.canvasCourseId && w.canvasAssignmentId ? `${w.canvasCourseId}:${w.canvasAssignmentId}` : null);

function queryOf(query: string | URLSearchParams): URLSearchParams {
  return typeof query === 'string' ? new URLSearchParams(query.startsWith('?') ? query.slice(1) : query) : query;
}

function workspaceScope(workspace: ScopeWorkspace, assessments: readonly ScopeAssessment[], unit: string): FolderScope {
  const pair = pairOf(workspace);
  const canvas = pair ? assessments.find((a) => a.id === pair) : undefined;
  const scope: FolderScope = { kind: 'project', unit, dir: workspace.id, label: canvas?.name || workspace.name || workspace.id.split('/').pop() || workspace.id };
  if (pair) scope.assessmentId = pair;
  return scope;
}

/** The scope of the page at a route. */
export function scopeFromRoute(
  path: string,
  query: string | URLSearchParams,
  data: { workspaces: readonly ScopeWorkspace[]; assessments: readonly ScopeAssessment[] },
): Scope {
  const parts = path.split('/').filter(Boolean).map(decode);
  const params = queryOf(query);
  if (parts[0] === 'units' && parts.length >= 2) {
    const unit = unitCode(parts[1]);
    if (!unit) return NO_SCOPE;
    if (parts[2] === 'weeks' && parts.length >= 4) {
      const week = /^\d{1,2}$/.test(parts[3]) ? Number(parts[3]) : 0;
      if (week >= 1 && week <= 13) return { kind: 'unit', unit, week, label: `Week ${week}` };
      return { kind: 'unit', unit };
    }
    if (parts[2] === 'assessments' && parts.length >= 4) {
      const id = parts.slice(3).join('/');
      const workspace = data.workspaces.find((w) => w.id === id);
      if (workspace) return workspaceScope(workspace, data.assessments, unit);
      return { kind: 'project', unit, dir: id, label: id.split('/').pop() || id };
    }
    return { kind: 'unit', unit };
  }
  if (parts.length === 1 && parts[0] === 'deadlines') {
    const id = params.get('id');
    const assessment = id ? data.assessments.find((a) => a.id === id) : undefined;
    if (!assessment) return NO_SCOPE;
    const workspace = data.workspaces.find((w) => pairOf(w) === assessment.id);
    if (workspace) return workspaceScope(workspace, data.assessments, assessment.unit);
    return { kind: 'unit', unit: assessment.unit, assessmentId: assessment.id, label: assessment.name };
  }
  if (parts.length === 1 && parts[0] === 'revise') {
    const unit = unitCode(params.get('unit'));
    if (unit) return { kind: 'unit', unit };
  }
  return NO_SCOPE;
}

/** The unit whose workspaces must be loaded before the route's scope can be read, or null. */
export function workspaceUnitOfRoute(path: string, query: string | URLSearchParams, assessments: readonly ScopeAssessment[]): string | null {
  const parts = path.split('/').filter(Boolean).map(decode);
  if (parts[0] === 'units' && parts[2] === 'assessments' && parts.length >= 4) return unitCode(parts[1]);
  if (parts.length === 1 && parts[0] === 'deadlines') {
    const id = queryOf(query).get('id');
    return (id && assessments.find((a) => a.id === id)?.unit) || null;
  }
  return null;
}

/** What the AI policy decides on for a scope. */
export function policyContext(scope: Scope, assessments: readonly ScopeAssessment[] = []): PolicyContext {
  if (scope.kind === 'none') return { unit: null, assessmentId: null, rule: null };
  const assessmentId = scope.assessmentId ?? null;
  const unit = scope.unit || (assessmentId ? assessments.find((a) => a.id === assessmentId)?.unit : null) || null;
  return { unit, assessmentId, rule: assessmentId ? ruleOf(assessmentId) : null };
}

export function scopeLabel(scope: Scope): string | null {
  if (scope.kind === 'none') return null;
  if (scope.kind === 'project') return scope.label || null;
  if (scope.label) return `${scope.unit} ${scope.label}`;
  return scope.unit;
}

export const isPimProject = (scope: Scope): boolean => scope.kind === 'project' && !!scope.pimProject;

/** The notes-folder folder an attachment of this chat is saved in. */
export function attachmentFolder(scope: Scope, chatId: string): string {
  if (scope.kind === 'project') return `${scope.dir}/${scope.pimProject ? 'Knowledge' : 'files'}`;
  return `_tessel/attachments/${safeName(chatId, 'chat')}`;
}

// ---------------------------------------------------------------- quick or deep, and focus

const DEEP_WORDS = new RegExp(
  String.raw`\b(?:explain why|how come|prove|derive|derivation|compare|contrast|critique|critically|evaluate|analy[sz]e|analysis|argue|argument|step[- ]by[- ]step|in depth|work through|walk me through|what if|trade[- ]?offs?|strengths and weaknesses|pros and cons)\b`,
  'i',
);
const PROJECT_DEEP = /\b(?:my draft|draft|rubric|feedback|improve|marker|criteria|criterion)\b/i;

export function autoMode(question: string, scope: Scope): 'quick' | 'deep' {
  const text = String(question ?? '').trim();
  if (text.length > 600 || DEEP_WORDS.test(text)) return 'deep';
  if (scope.kind === 'project' && PROJECT_DEEP.test(text)) return 'deep';
  return 'quick';
}

const NOTES_FOCUS = /\b(?:my notes?|the notes|notes say|i wrote|i noted|my summary)\b/i;
const CANVAS_FOCUS = /\b(?:canvas|announcements?|modules?|due|deadlines?|marks?|grades?|submitted|submission|extension)\b/i;

export function questionFocus(question: string): Array<'notes' | 'canvas'> {
  const out: Array<'notes' | 'canvas'> = [];
  if (NOTES_FOCUS.test(question)) out.push('notes');
  if (CANVAS_FOCUS.test(question)) out.push('canvas');
  return out;
}

// ---------------------------------------------------------------- starters

export type Starter = { label: string; text: string } | { label: string; link: string; hint: string };

export const CALENDAR_LINK = '/calendar';

/** The starter prompts of a scope; a project's depend on whether its folder is an assignment workspace. */
export function starters(scope: Scope, hasNotesFolder: boolean, folderIsWorkspace = false): Starter[] {
  if (scope.kind === 'project' && scope.pimProject && !folderIsWorkspace) {
    return [
      { label: "What's in here", text: "What's in this project's folder, and what matters most?" },
      { label: 'Make flashcards', text: "Make a flashcard deck from this project's knowledge" },
      { label: 'Plan the work', text: 'Make a study plan for this project over the next two weeks' },
    ];
  }
  if (scope.kind === 'project' || (scope.kind === 'unit' && scope.assessmentId)) {
    return [
      { label: 'What the rubric rewards', text: 'What does the rubric reward most, criterion by criterion?' },
      { label: 'Explain the brief', text: 'Explain the brief in plain words: what exactly am I being asked to do?' },
      { label: "What's left", text: "What's left to do on this, in order?" },
    ];
  }
  if (scope.kind === 'unit' && scope.week) {
    const n = scope.week;
    return [
      { label: `Summarise week ${n}`, text: `Summarise week ${n} of ${scope.unit} in five points` },
      { label: `Quiz me on week ${n}`, text: `Quiz me on week ${n} of ${scope.unit}, one question at a time` },
      hasNotesFolder ? { label: 'What did I miss', text: `What's in the week ${n} slides that my notes don't cover?` } : { label: 'Explain', text: 'Explain ' },
    ];
  }
  if (scope.kind === 'unit') {
    return [
      { label: `What's due in ${scope.unit}`, text: `What's due in ${scope.unit}, and what is each worth?` },
      { label: 'Explain', text: 'Explain ' },
      { label: 'Quiz me', text: 'Quiz me on ' },
    ];
  }
  return [
    { label: 'Plan my week', link: CALENDAR_LINK, hint: 'Opens Calendar, where Plan my week suggests study blocks around your classes and deadlines without AI' },
    { label: 'Deadlines', text: "What's due in the next two weeks?" },
    { label: 'Explain', text: 'Explain ' },
    hasNotesFolder ? { label: 'My notes', text: 'What do my notes say about ' } : { label: 'Quiz me', text: 'Quiz me on ' },
  ];
}

// ---------------------------------------------------------------- project context estimate

export const CONTEXT_BUDGET_TOKENS = 200_000;
export const CONTEXT_WARNING_TOKENS = 150_000;

/** Tokens of one piece of project material: an image 1600, a scanned PDF 0, else characters over 4. */
export function estimateTokens(chars: number, kind = 'text'): number {
  if (kind === 'image') return 1600;
  if (kind === 'scanned') return 0;
  return Math.ceil(Math.max(0, chars) / 4);
}

export function pagesLabel(chars: number): string {
  if (chars <= 0) return 'nothing yet';
  const pages = chars / 750;
  if (pages < 0.75) return 'under a page';
  const n = Math.round(pages);
  return n <= 1 ? 'about 1 page' : `about ${n} pages`;
}
