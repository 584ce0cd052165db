// The bodies of the assistant's Canvas tools. Each gives the content for the
// model (JSON text) and a one-line summary; the tool runner and its guard live
// with the assistant.
import { CanvasError } from './errors';
import {
  allDigits,
  courseAnnouncements,
  courseIdOf,
  courseModules,
  htmlToText,
  isObject,
  pagedGet,
  requireCanvasDesktop,
  snapshot,
} from './client';

export type ToolResult = [content: string, summary: string];

type Json = Record<string, unknown>;
const orNull = (value: unknown) => (value === undefined ? null : value);

export async function listUnits(): Promise<ToolResult> {
  requireCanvasDesktop();
  const { units } = await snapshot();
  return [JSON.stringify(units), `${units.length} units`];
}

export async function listAssessments(input: { unit_code?: unknown; status?: unknown } = {}): Promise<ToolResult> {
  requireCanvasDesktop();
  let list = (await snapshot()).assessments;
  if (typeof input.unit_code === 'string' && input.unit_code !== '') {
    const code = input.unit_code.toUpperCase();
    list = list.filter((a) => a.unit === code);
  }
  const status = input.status;
  if (status === 'open') list = list.filter((a) => a.status === 'todo');
  else if (status !== undefined && status !== null && status !== 'all') list = list.filter((a) => a.status === status);
  return [JSON.stringify(list), `${list.length} assessments`];
}

export async function getAssessmentDetails(input: { assessment_id?: unknown }): Promise<ToolResult> {
  requireCanvasDesktop();
  const id = String(input.assessment_id ?? '');
  const colon = id.indexOf(':');
  const course = colon < 0 ? '' : id.slice(0, colon);
  const assignment = colon < 0 ? '' : id.slice(colon + 1);
  if (!allDigits(course) || !allDigits(assignment)) throw new CanvasError('Unknown assessment id');
  const body = await pagedGet(`courses/${course}/assignments/${assignment}`, { 'include[]': 'submission' });
  const a: Json = isObject(body) ? body : {};
  const sub: Json = isObject(a.submission) ? a.submission : {};
  const content = {
    name: orNull(a.name),
    due: orNull(a.due_at),
    points_possible: orNull(a.points_possible),
    submission_types: orNull(a.submission_types),
    description: htmlToText(a.description, 6000),
    rubric: (Array.isArray(a.rubric) ? a.rubric : []).filter(isObject).map((k) => ({
      criterion: orNull(k.description),
      points: orNull(k.points),
      details: htmlToText(k.long_description, 400),
    })),
    submission: {
      workflow_state: orNull(sub.workflow_state),
      submitted_at: orNull(sub.submitted_at),
      score: orNull(sub.score),
      grade: orNull(sub.grade),
      late: orNull(sub.late),
      missing: orNull(sub.missing),
    },
  };
  return [JSON.stringify(content), typeof a.name === 'string' && a.name !== '' ? a.name : 'details'];
}

/** The announcement limit as the tool accepts it. */
export function announcementLimit(value: unknown): number {
  if (value === undefined || value === null || value === 0) return 8;
  if (typeof value === 'number' && Number.isFinite(value)) return Math.trunc(value) || 8;
  if (typeof value === 'string' && /^\s*[+-]?\d+\s*$/.test(value)) return Number.parseInt(value, 10) || 8;
  throw new CanvasError(`invalid literal for int() with base 10: '${String(value)}'`);
}

export async function getAnnouncements(input: { unit_code?: unknown; limit?: unknown }): Promise<ToolResult> {
  requireCanvasDesktop();
  const courseId = await courseIdOf(input.unit_code ?? '');
  const limit = announcementLimit(input.limit);
  if (limit < 1) return ['[]', '0 announcements'];
  const items = (await courseAnnouncements(courseId, limit)).map((a) => ({
    title: orNull(a.title),
    posted_at: orNull(a.posted_at),
    message: htmlToText(a.message, 1500),
  }));
  return [JSON.stringify(items), `${items.length} announcements`];
}

export async function listModules(input: { unit_code?: unknown }): Promise<ToolResult> {
  requireCanvasDesktop();
  const courseId = await courseIdOf(input.unit_code ?? '');
  const modules = (await courseModules(courseId)).map((m) => ({
    module: typeof m.name === 'string' ? m.name : null,
    items: (Array.isArray(m.items) ? m.items : [])
      .slice(0, 40)
      .map((i) => (isObject(i) ? `${String(i.type)}: ${String(i.title)}` : String(i))),
  }));
  return [JSON.stringify(modules), `${modules.length} modules`];
}
