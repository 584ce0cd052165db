// The Canvas client: every page and the assistant read Canvas through here.
// Requests go through the native proxy, which holds the token and pins the
// host; this side follows the paging links, turns courses into the student's
// units and assignments into assessments, and keeps the result for two
// minutes as the Canvas snapshot.
import { CANVAS_HOST, CANVAS_VENDOR_DOMAIN, INSTITUTION_DOMAIN } from '@/platform/institution';
import { canvasEnv } from './env';
import { CanvasError, DESKTOP_ONLY, NO_TOKEN, TOKEN_REJECTED, toCanvasError } from './errors';

/** The Canvas site's address, shown until the settings have been read. */
export const CANVAS_SITE = `https://${CANVAS_HOST}`;

export const MAX_PAGES = 20;
export const SNAPSHOT_FRESH_MS = 120_000;
export const UNITS_AT_ONCE = 6;
export const ANNOUNCEMENT_DAYS = 120;

const API_PREFIX = '/api/v1/';

export type QueryValue = string | number | boolean;
export type Query = Record<string, QueryValue | QueryValue[] | undefined>;

export interface UnitRecord {
  id: string;
  code: string;
  name: string;
  term: string;
  score: number | null;
}

/** A current unit with what the snapshot needs to order and weigh it. */
export interface CurrentUnit extends UnitRecord {
  weighted: boolean;
  dated: boolean;
  inTerm: boolean;
}

export type AssessmentStatus = 'marked' | 'submitted' | 'todo';

export interface AssessmentRecord {
  id: string;
  unit: string;
  name: string;
  due: string | null;
  dueText: string;
  weight: number | null;
  group: string;
  groupWork?: true;
  status: AssessmentStatus;
  mark: number | string | null;
  url: string | null;
}

export interface CanvasSnapshot {
  me: { name: string };
  units: UnitRecord[];
  assessments: AssessmentRecord[];
  syncedAt: string;
}

type Json = Record<string, unknown>;

export const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
export const allDigits = (value: string): boolean => /^\d+$/.test(value);

export function requireCanvasDesktop(): void {
  if (!canvasEnv().isDesktop()) throw new CanvasError(DESKTOP_ONLY);
}

// ---------------------------------------------------------------- paged GET

/** The query object as pairs in its own order, one pair per array element. */
export function queryPairs(query: Query = {}): Array<[string, string]> {
  const pairs: Array<[string, string]> = [];
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined) continue;
    for (const v of Array.isArray(value) ? value : [value]) pairs.push([key, String(v)]);
  }
  return pairs;
}

function isCanvasHost(host: string): boolean {
  const h = host.toLowerCase();
  const under = (domain: string) => h.length > domain.length + 1 && h.endsWith(`.${domain}`);
  return h === CANVAS_HOST || under(CANVAS_VENDOR_DOMAIN) || under(INSTITUTION_DOMAIN);
}

/**
 * The next page's request from a Link header, or null. A link that leaves the
 * Canvas hosts or the API is not followed; the host is never passed on, since
 * the native side always sends to the configured one.
 */
export function nextPage(link: string | null | undefined): { path: string; query: Array<[string, string]> } | null {
  if (!link) return null;
  const found = /<([^>]*)>;\s*rel="next"/.exec(link);
  if (!found) return null;
  let url: URL;
  try {
    url = new URL(found[1]);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return null;
  if (!url.pathname.startsWith(API_PREFIX) || !isCanvasHost(url.hostname)) return null;
  return { path: url.pathname, query: [...url.searchParams] };
}

/**
 * GET of an API path (relative to /api/v1/). An object body is returned as it
 * is; array bodies are gathered across the paging links, up to `maxPages`.
 */
export async function pagedGet(path: string, query: Query = {}, options: { maxPages?: number } = {}): Promise<unknown> {
  requireCanvasDesktop();
  const env = canvasEnv();
  const maxPages = options.maxPages ?? MAX_PAGES;
  let request: { path: string; query: Array<[string, string]> } | null = {
    path: API_PREFIX + path.replace(/^\/+/, ''),
    query: queryPairs(query),
  };
  const items: unknown[] = [];
  let pages = 0;
  while (request && pages < maxPages) {
    let response;
    try {
      response = await env.request({ method: 'GET', path: request.path, query: request.query });
    } catch (reason) {
      throw toCanvasError(reason);
    }
    pages += 1;
    if (response.status === 401) throw new CanvasError(TOKEN_REJECTED, 401);
    if (response.status < 200 || response.status > 299) throw new CanvasError(`Canvas returned ${response.status} for ${path}`, response.status);
    if (!Array.isArray(response.body)) return response.body;
    for (const item of response.body) items.push(item);
    request = nextPage(response.link);
  }
  return items;
}

async function getArray(path: string, query: Query = {}, options: { maxPages?: number } = {}): Promise<unknown[]> {
  const body = await pagedGet(path, query, options);
  return Array.isArray(body) ? body : [];
}

// ---------------------------------------------------------------- small rules

/** Rounds half to even at the given decimals. */
export function roundHalfEven(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  const scaled = value * scale;
  const floor = Math.floor(scaled);
  const fraction = scaled - floor;
  let whole: number;
  if (fraction === 0.5) whole = floor % 2 === 0 ? floor : floor + 1;
  else whole = Math.round(scaled);
  return whole / scale;
}

const BREAK_TAGS = /<\s*br\b[^>]*>|<\s*\/\s*(?:p|div|li|h[1-6])\s*>/gi;

function decodeEntities(value: string): string {
  if (typeof DOMParser !== 'undefined') {
    return new DOMParser().parseFromString(`<!doctype html><body>${value.replace(/</g, '&lt;')}`, 'text/html').body.textContent ?? '';
  }
  const named: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', ndash: '–', mdash: '—' };
  return value.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] === '#') {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return named[ref.toLowerCase()] ?? whole;
  });
}

/** Plain text of an HTML fragment, cut at `limit` characters with "…". */
export function htmlToText(html: unknown, limit: number): string {
  if (typeof html !== 'string' || html === '') return '';
  let out = html.replace(BREAK_TAGS, '\n').replace(/<[^>]*>/g, '');
  if (out.includes('&')) out = decodeEntities(out);
  out = out.replace(/\n[ \t\u00a0]*(?:\n[ \t\u00a0]*)+/g, '\n\n').trim();
  const chars = [...out];
  return chars.length > limit ? `${chars.slice(0, limit).join('')}…` : out;
}

const UNIT_CODE = /\b[A-Z]{4}\d{4}\b/;

/** The unit code (ABCD1234 style) in a text, or null. */
export function unitCodeIn(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  return UNIT_CODE.exec(value)?.[0] ?? null;
}

const STRIP_ENDS = /^[\s\-:|]+|[\s\-:|]+$/g;

/** The course name without its code and without a bracketed year. */
export function cleanUnitName(name: string, code: string): string {
  let out = name.split(code).join('').replace(STRIP_ENDS, '');
  out = out.replace(/\([^()]*20\d\d[^()]*\)|\[[^[\]]*20\d\d[^[\]]*\]/, '').replace(STRIP_ENDS, '');
  return out === '' ? code : out;
}

function dateOf(value: unknown): number | null | 'unreadable' {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') return 'unreadable';
  const t = Date.parse(value);
  return Number.isNaN(t) ? 'unreadable' : t;
}

// ---------------------------------------------------------------- units

/** The student's current units, from their active courses. */
export async function currentUnits(): Promise<CurrentUnit[]> {
  const courses = await getArray('courses', { enrollment_state: 'active', 'include[]': ['term', 'total_scores'], per_page: 100 });
  const now = canvasEnv().now();
  const all: CurrentUnit[] = [];
  for (const course of courses) {
    if (!isObject(course) || course.access_restricted_by_date) continue;
    const code = unitCodeIn(course.course_code) ?? unitCodeIn(course.name);
    if (!code) continue;
    const term = isObject(course.term) ? course.term : {};
    const start = dateOf(term.start_at);
    const end = dateOf(term.end_at);
    const inTerm =
      start === 'unreadable' || end === 'unreadable' ? true : (start === null || start <= now) && (end === null || end >= now);
    const dated = start !== null || end !== null;
    const enrollments = Array.isArray(course.enrollments) ? course.enrollments : [];
    const student = enrollments.find((e) => isObject(e) && e.type === 'student') as Json | undefined;
    all.push({
      id: String(course.id),
      code,
      name: cleanUnitName(text(course.name) ?? '', code),
      term: text(term.name) ?? '',
      score: student ? num(student.computed_current_score) : null,
      weighted: course.apply_assignment_group_weights === true,
      dated,
      inTerm,
    });
  }
  const inTerm = all.filter((u) => u.inTerm);
  const kept = inTerm.length > 0 ? inTerm : all;
  if (!kept.some((u) => u.dated)) return kept;
  const datedCodes = new Set(kept.filter((u) => u.dated).map((u) => u.code));
  return kept.filter((u) => u.dated || datedCodes.has(u.code));
}

// ---------------------------------------------------------------- assessments

function statusAndMark(submission: Json, pointsPossible: unknown): { status: AssessmentStatus; mark: number | string | null } {
  const state = submission.workflow_state;
  const score = num(submission.score);
  if (state === 'graded' && score !== null) {
    const points = num(pointsPossible);
    const mark = points ? roundHalfEven((score / points) * 100) : (text(submission.grade) ?? null);
    return { status: 'marked', mark };
  }
  if (state === 'submitted' || state === 'pending_review' || submission.submitted_at) return { status: 'submitted', mark: null };
  return { status: 'todo', mark: null };
}

/** The assessments of one unit, from its assignment groups. */
export async function assessmentsOf(unit: CurrentUnit): Promise<AssessmentRecord[]> {
  const groups = await getArray(`courses/${unit.id}/assignment_groups`, {
    'include[]': ['assignments', 'submission'],
    'exclude_response_fields[]': ['description', 'rubric'],
    per_page: 100,
  });
  const out: AssessmentRecord[] = [];
  for (const group of groups) {
    if (!isObject(group)) continue;
    const taken = (Array.isArray(group.assignments) ? group.assignments : []).filter(
      (a): a is Json => isObject(a) && (a.published === undefined || a.published === true),
    );
    const groupWeight = num(group.group_weight);
    let weight: number | null = null;
    if (unit.weighted && groupWeight) weight = taken.length === 1 ? groupWeight : roundHalfEven(groupWeight / taken.length, 1);
    for (const a of taken) {
      const { status, mark } = statusAndMark(isObject(a.submission) ? a.submission : {}, a.points_possible);
      const record: AssessmentRecord = {
        id: `${unit.id}:${String(a.id)}`,
        unit: unit.code,
        name: text(a.name) || 'Untitled',
        due: text(a.due_at),
        dueText: 'No due date',
        weight,
        group: text(group.name) ?? '',
        status,
        mark,
        url: text(a.html_url),
      };
      if (a.group_category_id !== undefined && a.group_category_id !== null) record.groupWork = true;
      out.push(record);
    }
  }
  return out;
}

/** Runs `work` over the items, at most `limit` at a time, keeping their order. */
export async function inBatches<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

// ---------------------------------------------------------------- snapshot

let kept: { at: number; snapshot: CanvasSnapshot } | null = null;
// The latest load under way. A plain read joins it, as it would take a kept
// snapshot up to two minutes old; a forced read never does, since that load may
// have read Canvas before the caller asked. `generation` changes when the token
// does, so a load begun with the old token is never joined or kept.
let underWay: { generation: number; promise: Promise<CanvasSnapshot> } | null = null;
let generation = 0;

/**
 * The Canvas snapshot: reused for two minutes unless `force` is set, and
 * shared with a load under way unless `force` is set. A forced read always
 * reads Canvas anew.
 */
export async function snapshot(options: { force?: boolean } = {}): Promise<CanvasSnapshot> {
  requireCanvasDesktop();
  const env = canvasEnv();
  if (!options.force) {
    if (kept && env.now() - kept.at < SNAPSHOT_FRESH_MS) return kept.snapshot;
    if (underWay && underWay.generation === generation) return underWay.promise;
  }
  const mine = { generation, promise: loadSnapshot(env) };
  underWay = mine;
  try {
    const made = await mine.promise;
    if (mine.generation === generation) kept = { at: env.now(), snapshot: made };
    return made;
  } finally {
    if (underWay === mine) underWay = null;
  }
}

async function loadSnapshot(env: ReturnType<typeof canvasEnv>): Promise<CanvasSnapshot> {
  const stored = await env.tokenStored().catch(() => false);
  if (!stored) throw new CanvasError(NO_TOKEN);
  const [self, units] = await Promise.all([pagedGet('users/self'), currentUnits()]);
  const perUnit = await inBatches(units, UNITS_AT_ONCE, assessmentsOf);
  const me = isObject(self) ? self : {};
  const ordered = [...units.filter((u) => u.dated), ...units.filter((u) => !u.dated)];
  const seen = new Set<string>();
  const unitRecords: UnitRecord[] = [];
  for (const u of ordered) {
    if (seen.has(u.code)) continue;
    seen.add(u.code);
    unitRecords.push({ id: u.id, code: u.code, name: u.name, term: u.term, score: u.score });
  }
  return {
    me: { name: text(me.short_name) || text(me.name) || 'Student' },
    units: unitRecords,
    assessments: perUnit.flat(),
    syncedAt: new Date(env.now()).toISOString(),
  };
}

/** Drops the kept snapshot and any load under way (the token changed, or Canvas was disconnected). */
export function forgetSnapshot(): void {
  kept = null;
  underWay = null;
  generation += 1;
}

/** The Canvas course id of a current unit. */
export async function courseIdOf(code: unknown): Promise<string> {
  const wanted = String(code).toUpperCase().trim();
  const found = (await snapshot()).units.find((u) => u.code === wanted);
  if (!found) throw new CanvasError(`No current unit with code ${wanted}`);
  return found.id;
}

// ---------------------------------------------------------------- other readers

export interface ModuleFileItem {
  fileId: string;
  title: string;
  module: string;
  itemUrl: string | null;
}

export async function courseModules(courseId: string): Promise<Json[]> {
  return (await getArray(`courses/${courseId}/modules`, { 'include[]': 'items', per_page: 50 }, { maxPages: 3 })).filter(isObject);
}

export async function moduleFileItems(courseId: string): Promise<ModuleFileItem[]> {
  const out: ModuleFileItem[] = [];
  for (const mod of await courseModules(courseId)) {
    for (const item of Array.isArray(mod.items) ? mod.items : []) {
      if (!isObject(item) || item.type !== 'File' || item.content_id === undefined || item.content_id === null) continue;
      out.push({ fileId: String(item.content_id), title: text(item.title) ?? '', module: text(mod.name) ?? '', itemUrl: text(item.html_url) });
    }
  }
  return out;
}

function idPair(courseId: unknown, assignmentId: unknown): [string, string] {
  const c = String(courseId);
  const a = String(assignmentId);
  if (!allDigits(c) || !allDigits(a)) throw new CanvasError('Unknown assessment id');
  return [c, a];
}

export interface RubricRating {
  id: string;
  description: string;
  long_description: string | null;
  points: number | null;
}

export interface RubricCriterion {
  id: string;
  description: string;
  long_description: string | null;
  points: number | null;
  criterion_use_range: boolean;
  ignore_for_scoring: boolean;
  ratings: RubricRating[];
}

export interface RubricRecord {
  assignmentName: string;
  pointsPossible: number | null;
  gradingType: string | null;
  useRubricForGrading: boolean;
  rubric: RubricCriterion[];
  rubricSettings: {
    id: number | string | null;
    title: unknown;
    points_possible: unknown;
    free_form_criterion_comments: unknown;
    hide_score_total: unknown;
    hide_points: unknown;
  } | null;
}

export async function rubric(courseId: unknown, assignmentId: unknown): Promise<RubricRecord> {
  const [c, a] = idPair(courseId, assignmentId);
  const body = await pagedGet(`courses/${c}/assignments/${a}`);
  if (!isObject(body)) throw new CanvasError(`Canvas returned non-JSON for courses/${c}/assignments/${a}`);
  const criteria = (Array.isArray(body.rubric) ? body.rubric : []).filter(isObject).map((k) => ({
    id: String(k.id ?? ''),
    description: text(k.description) ?? '',
    long_description: text(k.long_description),
    points: num(k.points),
    criterion_use_range: k.criterion_use_range === true,
    ignore_for_scoring: k.ignore_for_scoring === true,
    ratings: (Array.isArray(k.ratings) ? k.ratings : []).filter(isObject).map((r) => ({
      id: String(r.id ?? ''),
      description: text(r.description) ?? '',
      long_description: text(r.long_description),
      points: num(r.points),
    })),
  }));
  const s = isObject(body.rubric_settings) ? body.rubric_settings : null;
  return {
    assignmentName: text(body.name) ?? '',
    pointsPossible: num(body.points_possible),
    gradingType: text(body.grading_type),
    useRubricForGrading: body.use_rubric_for_grading === true,
    rubric: criteria,
    rubricSettings: s && {
      id: typeof s.id === 'number' || typeof s.id === 'string' ? s.id : null,
      title: s.title,
      points_possible: s.points_possible,
      free_form_criterion_comments: s.free_form_criterion_comments,
      hide_score_total: s.hide_score_total,
      hide_points: s.hide_points,
    },
  };
}

/** The file ids a course page links to, in first-seen order. */
export async function pageFileIds(courseId: unknown, page: unknown): Promise<string[]> {
  const c = String(courseId);
  if (!allDigits(c)) throw new CanvasError('Unknown course id');
  const address = String(page ?? '').trim();
  if (address === '' || address.includes('/') || address.includes('..')) throw new CanvasError('Unknown page');
  const body = await pagedGet(`courses/${c}/pages/${encodeURIComponent(address)}`);
  const html = isObject(body) ? (text(body.body) ?? '') : '';
  const ids: string[] = [];
  const seen = new Set<string>();
  for (const m of html.matchAll(/\/courses\/\d+\/files\/(\d+)/g)) {
    if (seen.has(m[1])) continue;
    seen.add(m[1]);
    ids.push(m[1]);
  }
  return ids;
}

export interface SubmissionRecord {
  workflowState: string | null;
  submittedAt: string | null;
  gradedAt: string | null;
  score: number | null;
  grade: string | null;
  rubricAssessment: Array<{ criterionId: string; points: number | null; ratingId: string | null; comments: string | null }>;
  comments: Array<{ id: string; authorName: string | null; createdAt: string | null; comment: string }>;
}

export async function submission(courseId: unknown, assignmentId: unknown): Promise<SubmissionRecord> {
  const [c, a] = idPair(courseId, assignmentId);
  const path = `courses/${c}/assignments/${a}/submissions/self`;
  const body = await pagedGet(path, { 'include[]': ['rubric_assessment', 'submission_comments'] });
  if (!isObject(body)) throw new CanvasError(`Canvas returned non-JSON for ${path}`);
  const assessment = isObject(body.rubric_assessment) ? body.rubric_assessment : {};
  return {
    workflowState: text(body.workflow_state),
    submittedAt: text(body.submitted_at),
    gradedAt: text(body.graded_at),
    score: num(body.score),
    grade: text(body.grade),
    rubricAssessment: Object.entries(assessment)
      .filter((entry): entry is [string, Json] => isObject(entry[1]))
      .map(([criterionId, e]) => ({ criterionId, points: num(e.points), ratingId: text(e.rating_id), comments: text(e.comments) })),
    comments: (Array.isArray(body.submission_comments) ? body.submission_comments : []).filter(isObject).map((k) => ({
      id: String(k.id ?? ''),
      authorName: text(k.author_name),
      createdAt: text(k.created_at),
      comment: text(k.comment) ?? '',
    })),
  };
}

// ---------------------------------------------------------------- announcements

/** The UTC date `days` before now, as YYYY-MM-DD. */
export function daysBefore(days: number): string {
  return new Date(canvasEnv().now() - days * 86_400_000).toISOString().slice(0, 10);
}

/** One page of a course's announcements of the last 120 days. */
export async function courseAnnouncements(courseId: string, limit: number): Promise<Json[]> {
  const items = await getArray(
    'announcements',
    { 'context_codes[]': `course_${courseId}`, start_date: daysBefore(ANNOUNCEMENT_DAYS), per_page: limit },
    { maxPages: 1 },
  );
  return items.filter(isObject).slice(0, limit);
}

export interface AnnouncementPost {
  id: string;
  unit: string;
  title: string;
  posted: Date | null;
  body: string[];
}

/** Every unit's recent announcements at once, newest first, with the codes whose request failed. */
export async function announcementsFetch(codes: readonly string[], limit = 20): Promise<{ posts: AnnouncementPost[]; failed: string[] }> {
  requireCanvasDesktop();
  const failed: string[] = [];
  const errors: unknown[] = [];
  const perUnit = await Promise.all(
    codes.map(async (code) => {
      try {
        const items = await courseAnnouncements(await courseIdOf(code), limit);
        return items.map((a, i): AnnouncementPost => {
          const posted = typeof a.posted_at === 'string' && !Number.isNaN(Date.parse(a.posted_at)) ? new Date(a.posted_at) : null;
          return {
            id: `${code}-${i}`,
            unit: code,
            title: (text(a.title) ?? '').trim() || 'Untitled announcement',
            posted,
            body: htmlToText(a.message, 1500).split('\n').map((l) => l.trim()).filter(Boolean),
          };
        });
      } catch (error) {
        failed.push(code);
        errors.push(error);
        return [];
      }
    }),
  );
  if (codes.length > 0 && failed.length === codes.length) throw toCanvasError(errors[0] ?? 'Canvas request failed');
  const posts = perUnit.flat().sort((x, y) => {
    if (x.posted && y.posted) return y.posted.getTime() - x.posted.getTime();
    return x.posted ? -1 : y.posted ? 1 : 0;
  });
  return { posts, failed: codes.filter((c) => failed.includes(c)) };
}
