// Proposals: what the model offers through a propose_ tool. Reading one
// creates nothing; the student sees a card and only accepting it acts.
import { createWorkspace } from '@/domain/assignments/workspace';
import { snapshot, type AssessmentRecord } from '@/domain/canvas/client';
import { sessionFolder } from '@/domain/notes/layout';
import { clockOf, dayOfKey, keepBlocks, LAST_MINUTE } from '@/domain/planning/blocks';
import { NOT_SAVED } from '@/platform/shell/keep';
import { studyTargetPath } from '@/platform/routes/legacy';
import { calendar } from '@/platform/routes/routes';
import { newNoteId, quickNotes } from '@/domain/sessions/quickNotes';
import { shortDate } from '@/ui/dates';
import { ProposalError } from '@/domain/ai/claude/errors';

export const WHY_LIMIT = 140;
export const NAME_LIMIT = 120;
export const ASSESSMENT_ID_LIMIT = 80;
export const TITLE_LIMIT = 120;
export const UNIT_LIMIT = 12;

interface Common {
  id: string;
  why: string;
}

export type Proposal =
  | (Common & { kind: 'assignment'; unit: string; name: string; assessmentId: string | null })
  | (Common & { kind: 'notes'; unit: string; week: number; stream: 'lecture' | 'tutorial' })
  | (Common & { kind: 'note'; unit: string | null; title: string })
  | (Common & { kind: 'block'; unit: string; date: string; start: string; end: string; minutes: number });

// Control characters are turned into spaces first, so words never run together.
const CONTROL_RUNS = /[\u0000-\u001f\u007f]+/g;

/** A proposal's text: control characters to a space, white space collapsed, cut to the limit with "…". */
export function cleanText(value: unknown, limit: number): string {
  if (typeof value !== 'string') return '';
  const text = value.replace(CONTROL_RUNS, ' ').replace(/\s+/g, ' ').trim();
  return text.length > limit ? `${text.slice(0, limit - 1).trimEnd()}…` : text;
}

/** A unit code: upper case, letters and digits only, at most 12 characters. */
export function cleanUnit(value: unknown): string {
  return typeof value === 'string' ? value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, UNIT_LIMIT) : '';
}

/** A whole number from a number or a numeric string, rounded; null when out of range. */
export function wholeNumber(value: unknown, min: number, max: number): number | null {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value.trim());
  else return null;
  if (!Number.isFinite(n)) return null;
  n = Math.round(n);
  return n >= min && n <= max ? n : null;
}

const pad = (n: number) => String(n).padStart(2, '0');
const field = (input: unknown, key: string): unknown => (input && typeof input === 'object' ? (input as Record<string, unknown>)[key] : undefined);

/**
 * The block a start and length give. Blocks stay within their day, as the
 * planner keeps them: one that would run past midnight ends at 23:59 with its
 * minutes shortened, and one left shorter than 15 minutes is no block.
 */
export function blockTimes(start: unknown, minutesValue: unknown): { date: string; start: string; end: string; minutes: number } | null {
  const minutes = wholeNumber(minutesValue, 15, 240);
  if (minutes === null || typeof start !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::\d{2})?$/.exec(start.trim());
  if (!m) return null;
  const date = `${m[1]}-${m[2]}-${m[3]}`;
  const hour = Number(m[4]);
  const minute = Number(m[5]);
  if (!dayOfKey(date) || hour > 23 || minute > 59) return null;
  const from = hour * 60 + minute;
  const to = Math.min(from + minutes, LAST_MINUTE);
  if (to - from < 15) return null;
  return { date, start: `${pad(hour)}:${pad(minute)}`, end: clockOf(to), minutes: to - from };
}

/** The proposal a tool call makes, or null when any of its rules fails. */
export function readProposal(id: string, tool: string, input: unknown): Proposal | null {
  const why = cleanText(field(input, 'why'), WHY_LIMIT);
  if (!why) return null;
  switch (tool) {
    case 'propose_assignment_session': {
      const unit = cleanUnit(field(input, 'unit_code'));
      const name = cleanText(field(input, 'name'), NAME_LIMIT);
      const assessmentId = cleanText(field(input, 'assessment_id'), ASSESSMENT_ID_LIMIT);
      if (!unit || (!name && !assessmentId)) return null;
      return { kind: 'assignment', id, why, unit, name, assessmentId: assessmentId || null };
    }
    case 'propose_notes_session': {
      const unit = cleanUnit(field(input, 'unit_code'));
      const week = wholeNumber(field(input, 'week'), 0, 99);
      const stream = field(input, 'stream');
      if (!unit || week === null || (stream !== 'lecture' && stream !== 'tutorial')) return null;
      return { kind: 'notes', id, why, unit, week, stream };
    }
    case 'propose_file_note': {
      const title = cleanText(field(input, 'title'), TITLE_LIMIT);
      if (!title) return null;
      return { kind: 'note', id, why, unit: cleanUnit(field(input, 'unit_code')) || null, title };
    }
    case 'propose_study_block': {
      const unit = cleanUnit(field(input, 'unit_code'));
      const times = blockTimes(field(input, 'start'), field(input, 'minutes'));
      if (!unit || !times) return null;
      return { kind: 'block', id, why, unit, ...times };
    }
    default:
      return null;
  }
}

/** Reads a proposal or throws the error the model sees. */
export function requireProposal(id: string, tool: string, input: unknown): Proposal {
  const proposal = readProposal(id, tool, input);
  if (!proposal) throw new ProposalError();
  return proposal;
}

/** "Tue 10 Mar" of a "YYYY-MM-DD" date. */
function dateText(date: string): string {
  const day = dayOfKey(date);
  return day ? shortDate(day) : date;
}

/** The question on the proposal's card. */
export function cardQuestion(p: Proposal): string {
  switch (p.kind) {
    case 'assignment':
      return `Start a ${p.unit} workspace${p.name ? ` for ${p.name}` : ''}?`;
    case 'notes':
      return `Start ${p.stream} notes for ${p.unit} week ${p.week}?`;
    case 'note':
      return `File a${p.unit ? ` ${p.unit}` : ''} note called ${p.title}?`;
    case 'block':
      return `Put ${p.minutes} min of ${p.unit} on ${dateText(p.date)} at ${p.start}?`;
  }
}

export interface Accepted {
  text: string;
  link: string;
}

async function assessmentById(id: string | null): Promise<AssessmentRecord | null> {
  if (!id) return null;
  try {
    return (await snapshot()).assessments.find((a) => a.id === id) ?? null;
  } catch {
    // Canvas out of reach: the workspace can still be made from the name.
    return null;
  }
}

/** Carries out a proposal the student said yes to. */
export async function acceptProposal(p: Proposal): Promise<Accepted> {
  switch (p.kind) {
    case 'assignment': {
      const assessment = await assessmentById(p.assessmentId);
      if (!assessment && !p.name) throw new Error('That assessment is not in your list any more');
      const made = assessment
        ? await createWorkspace(assessment.unit || p.unit, assessment.name, { id: assessment.id, name: assessment.name, due: assessment.due, weight: assessment.weight, url: assessment.url })
        : await createWorkspace(p.unit, p.name);
      return { text: `Workspace ready: ${made.name}`, link: studyTargetPath({ tab: 'assignments', unit: made.unit, workspace: made.id }) };
    }
    case 'notes': {
      const made = await sessionFolder(p.unit, p.stream, p.week);
      return { text: `Session folder ready: ${made.path}`, link: studyTargetPath({ tab: 'notes', unit: p.unit }) };
    }
    case 'note': {
      const now = Date.now();
      const { note, kept } = await quickNotes.save({ id: newNoteId(now), unit: p.unit, title: p.title, text: '', createdAt: now, updatedAt: now, path: null });
      // Not on the list: the proposal stays open with the sentence, to be tried again.
      if (!kept) throw new Error(NOT_SAVED);
      return {
        text: note.path ? `Note filed at ${note.path}` : 'Note kept in Tessel. No notes folder, so no file was written',
        link: studyTargetPath({ tab: 'notes', unit: p.unit }),
      };
    }
    case 'block': {
      const block = {
        id: `${p.unit}-ask-${p.date}-${p.start.replace(':', '')}`,
        assessmentId: '',
        date: p.date,
        start: p.start,
        end: p.end,
        title: 'Study block',
        why: p.why,
        week: null,
        kind: 'review' as const,
      };
      // Not kept: the proposal stays open with the sentence, to be tried again.
      if (!(await keepBlocks([{ unit: p.unit, block }]))) throw new Error(NOT_SAVED);
      return { text: `Kept for ${dateText(p.date)} at ${p.start}`, link: calendar() };
    }
  }
}
