// "Mark my work": how a strict marker would read a draft or a file of an
// assignment workspace against its rubric. The marker prompt goes out as
// several independent samples; each reply is read leniently, every quote it
// gives is checked against the work, and the samples merge into a range per
// criterion and a total range. A model's reply is outside input: it is parsed
// with a size cap and walked without recursion.
import { ask, type AskProgress } from '@/domain/assistant/ask';
import { AssistantError } from '@/domain/ai/claude/errors';
import { routeQuery, type AiRoute } from '@/platform/settings/aiRoute';
import { createFence, markingFenceRule, type Fence } from '@/domain/ai/prompt/fence';
import { confirmSend, sendPreview, type SendItem } from '@/domain/ai/policy/sendConfirmation';
import { blockReason, BLOCK_TEXT, readPolicy } from '@/domain/ai/policy/aiPolicy';
import { addAiUseEntry } from '@/domain/ai/policy/aiUse';
import { modelFor } from '@/domain/ai/prompt/builder';
import { extraction } from '@/domain/ai/projects/extraction';
import { readSettings } from '@/platform/settings/settingsAccess';
import { parseJson } from '@/domain/notes/json';
import { notesFolder } from '@/domain/notes/vaultIndex';
import { rubric as canvasRubric, type RubricRecord } from '@/domain/canvas/client';
import type { Criterion, Rubric } from '@/domain/assignments/rubric';
import { readWorkspace, walkFiles, type WorkspaceRecord } from '@/domain/assignments/workspace';
import { valueStore } from '@/ui/store';

// ---------------------------------------------------------------- constants

export const NO_ROUTE = 'Add your Anthropic API key in Settings to mark your work.';
export const NO_RUBRIC = 'This project has no rubric with criteria yet. Add one on the Brief tab first.';
export const EMPTY_DRAFT = 'draft.md is empty. Write in it, or pick a file in the folder to mark.';
export const NO_NOTES_FOLDER = 'Choose a notes folder in Settings to mark a file in it.';
export const OUTSIDE_PROJECT = 'That file is not in this project folder.';
export const NOTHING_SENT = 'Nothing was sent.';
export const NONE_READ = "None of the marker's replies could be read. Try again.";
export const MARKING_STOPPED = 'Marking stopped';
export const FOOTER = 'Estimated by Pim against the rubric. It is not a mark, it is not from your marker, and it carries no weight.';
export const DEFAULT_SAMPLES = 3;
export const MAX_SAMPLES = 5;
export const QUOTE_MIN_CHARS = 10;
export const QUOTE_MIN_WORDS = 2;
const QUOTES_KEPT = 5;
const EVIDENCE_KEPT = 4;
const REPLY_LIMIT = 400_000;
const ENTRY_LIMIT = 400;

export const BAND_NAMES: Array<[number, string]> = [
  [85, 'High distinction'],
  [75, 'Distinction'],
  [65, 'Credit'],
  [50, 'Pass'],
  [0, 'Fail'],
];

/** Errors of a run carry a code so callers can tell a stop or a no from a failure. */
export class MarkingError extends Error {
  constructor(
    message: string,
    readonly code: 'aborted' | 'declined' | 'no-route' | 'no-rubric' | 'no-work' | 'blocked' | 'unread' | 'failed' = 'failed',
  ) {
    super(message);
    this.name = 'MarkingError';
  }
}

// ---------------------------------------------------------------- records

export interface SampleCriterion {
  criterionId: string;
  level: string;
  points: number;
  quotes: string[];
  reason: string;
  nextLevel: string;
}
export type Sample = Map<string, SampleCriterion>;

export interface Evidence {
  quote: string;
  verified: boolean;
}

export interface MergedCriterion {
  id: string;
  name: string;
  outOf: number;
  low: number;
  median: number;
  high: number;
  level: string;
  agreement: number;
  evidence: Evidence[];
  missing: string;
  nextLevel: string;
  lowConfidence: boolean;
  why: string[];
}

export interface Scale {
  denominator: number;
  source: 'rubric' | 'points_possible';
  percentConvertible: boolean;
  hidePoints: boolean;
  gradingType: string | null;
  pointsPossible: number | null;
  unitWeight: number | null;
}

export interface Total {
  low: number;
  median: number;
  high: number;
  outOf: number;
}

export interface MarkingResult {
  criteria: MergedCriterion[];
  total: Total;
  scale: Scale;
  samples: number;
  rubricSource: string;
  generatedAt: string;
  model: string;
  route: AiRoute['kind'];
  unlogged?: string;
}

/** The Canvas settings a run can take in place of reading them. */
export interface CanvasSettings {
  ignored: string[];
  hidePoints: boolean;
  gradingType: string | null;
  pointsPossible: number | null;
  unitWeight?: number | null;
}

// ---------------------------------------------------------------- small helpers

const oneDecimal = (n: number) => Math.round(n * 10) / 10 || 0;
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

function median(values: number[]): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function sampleCount(requested: unknown): number {
  const n = typeof requested === 'number' && Number.isFinite(requested) ? Math.trunc(requested) : DEFAULT_SAMPLES;
  return Math.min(MAX_SAMPLES, Math.max(1, n));
}

export function bandName(percent: number): string {
  for (const [at, name] of BAND_NAMES) if (percent >= at) return name;
  return 'Fail';
}

export function shortBand(total: number | null, outOf: number | null): string {
  if (total === null || outOf === null || !(outOf > 0)) return 'n/a';
  const p = (total / outOf) * 100;
  return p >= 85 ? 'HD' : p >= 75 ? 'D' : p >= 65 ? 'C' : p >= 50 ? 'P' : 'F';
}

/** The criterion's ceiling: its points, or its top band's when it has none. */
function ceiling(c: Criterion): number {
  if (c.points > 0) return c.points;
  return c.bands.reduce((m, b) => Math.max(m, b.points), 0);
}

// ---------------------------------------------------------------- quotes

/** Both sides of a quote check in one form: typography, markdown and case set aside. */
export function normaliseForQuote(text: string): string {
  let s = text.normalize('NFKC');
  s = s.replace(/\u00ad/g, '');
  s = s.replace(/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1');
  s = s.replace(/\\([\\`*_{}[\]()#+\-.!>|~])/g, '$1');
  s = s.replace(/[*_`#>|~]/g, '');
  s = s.replace(/[\u2018\u2019\u201a\u201b\u2032\u2035]/g, "'");
  s = s.replace(/[\u201c\u201d\u201e\u201f\u2033\u2036\u00ab\u00bb\u2039\u203a]/g, '"').replace(/"/g, '');
  s = s.replace(/\u2026/g, '...');
  s = s.toLowerCase();
  s = s.replace(/\s+[-\u2010-\u2015\u2212]+\s+/g, ' ');
  s = s.replace(/[-\u2010-\u2015\u2212]+\s*/g, '');
  return collapse(s);
}

/** Whether a quote is in the work: enough of it, and its "..." pieces in order. */
export function quoteInWork(quote: string, normalisedWork: string): boolean {
  const q = normaliseForQuote(quote).replace(/^['\s]+|['\s]+$/g, '');
  const pieces = q
    .split('...')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  const joined = pieces.join(' ');
  if (joined.length < QUOTE_MIN_CHARS || joined.split(' ').filter(Boolean).length < QUOTE_MIN_WORDS) return false;
  let from = 0;
  for (const piece of pieces) {
    const at = normalisedWork.indexOf(piece, from);
    if (at < 0) return false;
    from = at + piece.length;
  }
  return true;
}

// ---------------------------------------------------------------- prompts

export interface PromptInput {
  rubric: Rubric;
  brief: string;
  work: string;
  workName: string;
  unit: string;
  assessment: string;
}

export interface MarkerPrompt {
  head: string;
  material: string;
  task: string;
  /** "C1" -> criterion id. */
  map: Map<string, string>;
  fence: Fence;
}

function criterionBlock(c: Criterion, i: number): string {
  const lines = [`C${i + 1}. ${collapse(c.name)} (${c.points} points)`];
  if (c.description && c.description.trim()) lines.push(`  What it asks: ${collapse(c.description)}`);
  if (c.bands.length) {
    lines.push('  Levels, highest first:');
    for (const b of [...c.bands].sort((a, z) => z.points - a.points)) {
      lines.push(`  - ${collapse(b.label)}, ${b.points} points: ${collapse(b.description) || 'no descriptor given'}`);
    }
  } else {
    lines.push(`  No levels given: award points from 0 to ${c.points}.`);
  }
  return lines.join('\n');
}

export const TASK_PARAGRAPHS = [
  'Mark the WORK against every criterion in the RUBRIC, one criterion at a time. The BRIEF says what was asked; it is not evidence that the work did it.',
  'For each criterion, choose the highest level whose descriptor the WORK fully meets, shown by text you can quote from the WORK. Evidence you cannot quote does not count: if you cannot point to it, the level is not met. A level that is only partly met is not met. When you are torn between two levels, choose the lower one.',
  'Know your skew and correct for it: markers like you over-mark short, thin or underdeveloped work, and reward confident prose, length and effort. Award nothing for effort, length, intent or promise. Mark what is on the page, not what the student clearly meant.',
  'For each criterion, copy one to three short spans from the WORK exactly as written, character for character, as quotes. Do not paraphrase, shorten inside a quote, join separate sentences or fix spelling: a quote that is not in the work is discarded. If the work does not address the criterion at all, give the lowest level and an empty list of quotes.',
  'reason is one sentence saying why this level and not the one above it, naming what the work does not show. nextLevel is one question the student could ask of their own work to reach the next level up, or an empty string at the top level. Neither may contain replacement text for the work.',
];

export function strictMarkerPrompt(input: PromptInput, fence: Fence = createFence()): MarkerPrompt {
  const map = new Map<string, string>();
  input.rubric.criteria.forEach((c, i) => map.set(`C${i + 1}`, c.id));
  const head = `You are marking one piece of university work as a strict marker who has never met this student. You know nothing about them except the work, and you owe them nothing.\n\n${markingFenceRule(fence.nonce)}`;
  const intro = `Unit ${fence.inline(input.unit, 120)}. Assessment: ${fence.inline(input.assessment, 120)}. The work is ${fence.inline(input.workName, 120)}.`;
  const material = [
    intro,
    fence.block('BRIEF', input.brief),
    fence.block('RUBRIC', input.rubric.criteria.map(criterionBlock).join('\n\n')),
    fence.block('WORK', input.work),
  ]
    .filter((s) => s !== '')
    .join('\n\n');
  const format = `Reply with one JSON object and nothing else: {"criteria": [{"criterionId": "C1", "level": "<level label>", "points": <number>, "quotes": ["<exact span from the WORK>"], "reason": "<one sentence>", "nextLevel": "<one question or empty>"}]}, with every criterion in rubric order.`;
  return { head, material, task: [...TASK_PARAGRAPHS, format].join('\n\n'), map, fence };
}

function rubricSummary(rubric: Rubric): string {
  const out = [`Total ${rubric.totalPoints} points, ${rubric.criteria.length} criteria.`];
  for (const c of rubric.criteria) {
    out.push(`${collapse(c.name)} (${c.points} points)${c.description ? `: ${collapse(c.description)}` : ''}`);
    for (const b of c.bands) out.push(`  - ${collapse(b.label)}, ${b.points} points: ${collapse(b.description)}`);
  }
  return out.join('\n');
}

export interface MaterialInput {
  unit: string;
  assessment: string;
  brief?: string;
  rubric?: Rubric | null;
  files?: Array<{ label: string; name: string; text: string }>;
  draft?: string;
}

function materialPrompt(input: MaterialInput, fence: Fence, ask: string[]): string {
  const parts = [
    `Unit ${fence.inline(input.unit, 120)}. Assessment: ${fence.inline(input.assessment, 120)}.`,
    markingFenceRule(fence.nonce),
    fence.block('BRIEF', input.brief ?? ''),
    input.rubric ? fence.block('RUBRIC', rubricSummary(input.rubric)) : '',
    ...(input.files ?? []).map((f) => fence.block(`FILE ${f.label}: ${f.name}`, f.text)),
    fence.block('DRAFT', input.draft ?? ''),
    ...ask,
  ];
  return parts.filter((p) => p !== '').join('\n\n');
}

export function deliverablesPrompt(input: Pick<MaterialInput, 'unit' | 'assessment' | 'brief' | 'rubric'>, fence: Fence = createFence()): string {
  return materialPrompt(input, fence, [
    'List every separate thing the student has to hand in or do for this assessment: each document, section, word count, format requirement, referencing style and submission step named in the brief.',
    'One line each, no numbering, no preamble, at most twelve lines. Quote the brief\'s own words where it is specific. If the brief does not say, do not invent it.',
  ]);
}

export const OTHER_ASKS = {
  angles: 'Give five distinct angles this assessment could be argued from. One line each, sharpest first, and say in half a sentence what evidence each would need.',
  counter:
    "Give the five strongest counterarguments to the draft's current position, or to the obvious position if there is no draft yet. One line each, and one line on how to answer it.",
  marker: 'You are the marker. List the eight questions you would ask of this work, in the order you would notice them, hardest first.',
} as const;

export function materialAsk(kind: keyof typeof OTHER_ASKS, input: MaterialInput, fence: Fence = createFence()): string {
  return materialPrompt(input, fence, [OTHER_ASKS[kind]]);
}

export function rubricFromTextPrompt(unit: string, what: string, text: string, fence: Fence = createFence()): string {
  return [
    `Unit ${fence.inline(unit, 120)}. The student pasted ${fence.inline(what, 120)} that should contain a marking rubric.`,
    markingFenceRule(fence.nonce),
    fence.block('RUBRIC TEXT', text),
    'Turn it into criteria and bands.',
    'Reply with one JSON object: {"totalPoints": <number>, "criteria": [{"name": "", "description": "", "points": <number>, "bands": [{"label": "HD, D, C, P, F or the rubric\'s own label", "points": <number>, "description": ""}]}]}.',
    'Use the rubric\'s own wording and its own band labels. Do not invent criteria that are not in the text. If the text holds no rubric, reply with {"totalPoints": 0, "criteria": []}.',
  ]
    .filter((p) => p !== '')
    .join('\n\n');
}

// ---------------------------------------------------------------- reading a reply

/** A model's reply read as JSON, within the nesting limit every JSON from outside gets; undefined when it is not. */
export function parseReplyJson(text: string): unknown {
  try {
    return parseJson(text);
  } catch {
    return undefined;
  }
}

/** The criteria list of a reply: from a fenced block or the whole text, the outermost braces, then brackets. */
export function replyList(reply: string): unknown[] {
  const text = reply.slice(0, REPLY_LIMIT);
  const fenced = /```(?:json)?[^\S\n]*\n([\s\S]*?)```/i.exec(text);
  const listOf = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : isObj(v) && Array.isArray(v.criteria) ? v.criteria : null);
  for (const body of fenced ? [fenced[1], text] : [text]) {
    const candidates = [body.trim()];
    for (const [open, close] of [
      ['{', '}'],
      ['[', ']'],
    ]) {
      const a = body.indexOf(open);
      const z = body.lastIndexOf(close);
      if (a >= 0 && z > a) candidates.push(body.slice(a, z + 1));
    }
    for (const c of candidates) {
      const list = listOf(parseReplyJson(c));
      if (list) return list;
    }
  }
  return [];
}

function findCriterion(key: string, rubric: Rubric, map: Map<string, string>): Criterion | undefined {
  const k = key.trim();
  if (k === '') return undefined;
  const byNumber = map.get(k.toUpperCase());
  const id = byNumber ?? rubric.criteria.find((c) => c.id === k)?.id;
  if (id !== undefined) return rubric.criteria.find((c) => c.id === id);
  const lower = k.toLowerCase();
  return rubric.criteria.find((c) => c.name.trim().toLowerCase() === lower);
}

function numeric(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v.trim()))) return Number(v.trim());
  return null;
}

/** One reply as a sample; null when no criterion could be read from it. */
export function readSample(reply: string, rubric: Rubric, map: Map<string, string>): Sample | null {
  const list = replyList(reply);
  const sample: Sample = new Map();
  for (const entry of list.slice(0, ENTRY_LIMIT)) {
    if (!isObj(entry)) continue;
    const key = [entry.criterionId, entry.id, entry.criterion, entry.name].map(str).find((s) => s.trim() !== '') ?? '';
    const c = findCriterion(key, rubric, map);
    if (!c || sample.has(c.id)) continue;
    const levelText = collapse(str(entry.level) || str(entry.band));
    const bandOfLevel = levelText ? c.bands.find((b) => b.label.trim().toLowerCase() === levelText.toLowerCase()) : undefined;
    let points = numeric(entry.points);
    if (points === null && bandOfLevel) points = bandOfLevel.points;
    if (points === null) continue;
    points = oneDecimal(Math.min(Math.max(points, 0), ceiling(c)));
    let level = bandOfLevel?.label;
    if (!level && c.bands.length) {
      const sorted = [...c.bands].sort((a, z) => z.points - a.points);
      level = (sorted.find((b) => b.points <= points!) ?? sorted[sorted.length - 1]).label;
    }
    const rawQuotes = Array.isArray(entry.quotes) ? entry.quotes : Array.isArray(entry.evidence) ? entry.evidence : [];
    const quotes = rawQuotes
      .filter((q): q is string => typeof q === 'string' && q.trim() !== '')
      .map((q) => q.replace(/[\r\n]+/g, ' ').trim())
      .slice(0, QUOTES_KEPT);
    sample.set(c.id, {
      criterionId: c.id,
      level: level ?? levelText,
      points,
      quotes,
      reason: collapse(str(entry.reason) || str(entry.missing)),
      nextLevel: collapse(str(entry.nextLevel) || str(entry.next_level) || str(entry.fix)),
    });
  }
  return sample.size ? sample : null;
}

// ---------------------------------------------------------------- merge

const CONTENT_WORDS =
  /\b(content|knowledge|understanding|reasoning|argument|accuracy|correctness|critical thinking|insight|analysis|analytic|analytical|evaluation|interpretation)\b/i;
export const WHY_DISAGREED = 'The samples disagreed on the level.';
export const WHY_UNVERIFIED = 'No quote the marker gave was found in your work.';
export const WHY_CONTENT = 'It is about content or reasoning, which a model cannot check for correctness.';

export function mergeSamples(rubric: Rubric, samples: Sample[], work: string, outOf: number): { criteria: MergedCriterion[]; total: Total } {
  const normalisedWork = normaliseForQuote(work);
  const criteria: MergedCriterion[] = rubric.criteria.map((c) => {
    const got = samples.map((s) => s.get(c.id)).filter((x): x is SampleCriterion => x !== undefined);
    const outOfC = ceiling(c);
    if (got.length === 0) {
      return {
        id: c.id,
        name: c.name,
        outOf: outOfC,
        low: 0,
        median: 0,
        high: outOfC,
        level: 'Not marked',
        agreement: 0,
        evidence: [],
        missing: 'No sample scored this criterion.',
        nextLevel: '',
        lowConfidence: true,
        why: [],
      };
    }
    const counts = new Map<string, { n: number; sum: number }>();
    for (const g of got) {
      const e = counts.get(g.level) ?? { n: 0, sum: 0 };
      e.n += 1;
      e.sum += g.points;
      counts.set(g.level, e);
    }
    let level = '';
    let best = { n: -1, avg: Infinity };
    for (const [l, e] of counts) {
      const avg = e.sum / e.n;
      if (e.n > best.n || (e.n === best.n && avg < best.avg)) {
        level = l;
        best = { n: e.n, avg };
      }
    }
    const agreement = best.n / got.length;
    const ordered = [...got.filter((g) => g.level === level), ...got.filter((g) => g.level !== level)];
    const seen = new Set<string>();
    const evidence: Evidence[] = [];
    for (const g of ordered) {
      for (const q of g.quotes) {
        const key = normaliseForQuote(q);
        if (seen.has(key)) continue;
        seen.add(key);
        if (evidence.length < EVIDENCE_KEPT && quoteInWork(q, normalisedWork)) evidence.push({ quote: q, verified: true });
      }
    }
    const why: string[] = [];
    if (agreement < 2 / 3 - 1e-9) why.push(WHY_DISAGREED);
    if (evidence.length === 0) why.push(WHY_UNVERIFIED);
    if (CONTENT_WORDS.test(`${c.name} ${c.description ?? ''}`)) why.push(WHY_CONTENT);
    const pts = got.map((g) => g.points);
    return {
      id: c.id,
      name: c.name,
      outOf: outOfC,
      low: Math.min(...pts),
      median: oneDecimal(median(pts)),
      high: Math.max(...pts),
      level,
      agreement,
      evidence,
      missing: ordered.find((g) => g.reason !== '')?.reason ?? '',
      nextLevel: ordered.find((g) => g.nextLevel !== '')?.nextLevel ?? '',
      lowConfidence: why.length > 0,
      why,
    };
  });
  const sums = samples.map((s) => oneDecimal(criteria.reduce((n, c) => n + (s.get(c.id)?.points ?? c.median), 0)));
  const unscored = criteria.filter((c) => c.level === 'Not marked').reduce((n, c) => n + c.outOf, 0);
  const total: Total = sums.length
    ? { low: Math.min(...sums), median: oneDecimal(median(sums)), high: oneDecimal(Math.max(...sums) + unscored), outOf }
    : { low: 0, median: 0, high: unscored, outOf };
  return { criteria, total };
}

/** The three criteria to work on first, each as what to do next. */
export function priorities(criteria: MergedCriterion[], outOf: number): string[] {
  const share = (c: MergedCriterion) => (outOf > 0 ? (outOf - c.median) / outOf : 0);
  return criteria
    .map((c, i) => ({ c, i }))
    .sort((a, z) => Number(z.c.lowConfidence) - Number(a.c.lowConfidence) || share(z.c) - share(a.c) || a.i - z.i)
    .slice(0, 3)
    .map(({ c }) => c.nextLevel || c.missing)
    .filter((s) => s !== '');
}

export function rangeText(total: Total): string {
  return `${total.low} to ${total.high} of ${total.outOf}`;
}

export function bandRange(total: Total): string {
  if (!(total.outOf > 0)) return '';
  const low = bandName((total.low / total.outOf) * 100);
  const high = bandName((total.high / total.outOf) * 100);
  return low === high ? low : `${low} to ${high}`;
}

export function canvasLine(scale: Scale): string {
  let out: string;
  if (scale.gradingType === 'pass_fail') out = 'Canvas grades it pass or fail.';
  else if (scale.gradingType === 'not_graded') out = 'Canvas does not grade it.';
  else {
    const n = scale.pointsPossible ?? scale.denominator;
    const shown: Record<string, string> = { percent: 'shown as a percentage', letter_grade: 'shown as a letter grade', gpa_scale: 'shown on a GPA scale' };
    const how = scale.gradingType && shown[scale.gradingType] ? `, ${shown[scale.gradingType]}` : '';
    out = `Canvas grades it out of ${n} ${n === 1 ? 'point' : 'points'}${how}.`;
  }
  return scale.unitWeight !== null && scale.unitWeight !== undefined ? `${out} Worth ${scale.unitWeight}% of the unit.` : out;
}

// ---------------------------------------------------------------- summaries, run text, comparison

export interface RunSummary {
  estimatedTotal: number;
  totalPoints: number;
  band: string;
  criteria: Array<{ criterionId: string; band: string; points: number; evidence: string[]; missing: string; fix: string }>;
  priorities: string[];
}

export function runSummary(result: MarkingResult): RunSummary {
  const estimatedTotal = oneDecimal(result.criteria.reduce((n, c) => n + c.median, 0));
  return {
    estimatedTotal,
    totalPoints: result.total.outOf,
    band: shortBand(estimatedTotal, result.total.outOf),
    criteria: result.criteria.map((c) => ({
      criterionId: c.id,
      band: c.level,
      points: c.median,
      evidence: c.evidence.filter((e) => e.verified).map((e) => e.quote),
      missing: c.missing,
      fix: c.nextLevel,
    })),
    priorities: priorities(result.criteria, result.total.outOf),
  };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const fmValue = (s: string) => JSON.stringify(collapse(s));

export function runText(summary: RunSummary, context: { unit: string; workspace: string; assessment: string }, at: Date): string {
  const lines = [
    '---',
    'generated_by: "tessel-ai"',
    'estimated: true',
    `unit: ${fmValue(context.unit)}`,
    `workspace: ${fmValue(context.workspace)}`,
    `assessment: ${fmValue(context.assessment)}`,
    `at: ${fmValue(at.toISOString())}`,
    `estimated_total: ${summary.estimatedTotal}`,
    `total_points: ${summary.totalPoints}`,
    `band: ${fmValue(summary.band)}`,
    '---',
    `# Estimated mark, ${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()}`,
    '',
    `Estimated ${summary.estimatedTotal} of ${summary.totalPoints}, band ${summary.band}. Pim's read of the rubric, not a mark.`,
    '',
  ];
  for (const c of summary.criteria) {
    lines.push(`## ${c.criterionId} · ${c.band}`, `- points: ${c.points}`, `- band: ${c.band}`, `- missing: ${c.missing}`, `- fix: ${c.fix}`);
    for (const q of c.evidence) lines.push(`- evidence: ${JSON.stringify(q)}`);
    lines.push('');
  }
  lines.push('## Priorities', '');
  summary.priorities.forEach((p, i) => lines.push(`${i + 1}. ${p}`));
  lines.push('', FOOTER);
  return lines.join('\n') + '\n';
}

export interface SummaryComparison {
  total: number;
  previousTotal: number;
  delta: number;
  criteria: Array<{ criterionId: string; points: number; previousPoints: number | null; delta: number; band: string; previousBand: string | null }>;
}

export function compareSummaries(current: RunSummary, previous: RunSummary): SummaryComparison {
  return {
    total: current.estimatedTotal,
    previousTotal: previous.estimatedTotal,
    delta: oneDecimal(current.estimatedTotal - previous.estimatedTotal),
    criteria: current.criteria.map((c) => {
      const p = previous.criteria.find((x) => x.criterionId === c.criterionId);
      return {
        criterionId: c.criterionId,
        points: c.points,
        previousPoints: p ? p.points : null,
        delta: p ? oneDecimal(c.points - p.points) : 0,
        band: c.band,
        previousBand: p ? p.band : null,
      };
    }),
  };
}

export const signed = (n: number) => (n > 0 ? `+${n}` : String(n));

// ---------------------------------------------------------------- the run

export type MarkingTarget = { kind: 'draft' } | { kind: 'file'; path: string };

export interface Progress {
  stage: 'reading' | 'sampling';
  done: number;
  total: number;
}

export interface ConsentItem {
  kind: SendItem['kind'];
  label: string;
  chars: number;
}

export interface RunOptions {
  deep?: boolean;
  samples?: number;
  workspace?: WorkspaceRecord;
  rubric?: Rubric | null;
  brief?: string;
  draft?: string;
  canvas?: CanvasSettings | null;
  /** Asked with what will go; false sends nothing. */
  consent?: (items: ConsentItem[], mode: 'quick' | 'deep') => Promise<boolean>;
  onProgress?: (p: Progress) => void;
  /** Told the model once the run has a result; a failure becomes a note on the result. */
  onUsed?: (model: string) => Promise<void>;
}

/** The seams a run reaches the surroundings through; tests replace them. */
export interface MarkingEnv {
  route(): Promise<AiRoute>;
  notesFolder(): Promise<string | null>;
  extractText(path: string): Promise<{ text: string; note?: string }>;
  canvasRubric(course: string, assignment: string): Promise<RubricRecord>;
}

const shellMarkingEnv: MarkingEnv = {
  route: routeQuery,
  notesFolder,
  extractText: (path) => extraction().extractText(path),
  canvasRubric: (course, assignment) => canvasRubric(course, assignment),
};
let markingEnv: MarkingEnv = shellMarkingEnv;

export function setMarkingEnv(next: Partial<MarkingEnv> | null): void {
  markingEnv = next ? { ...shellMarkingEnv, ...next } : shellMarkingEnv;
}

function aborted(signal?: AbortSignal): boolean {
  return signal?.aborted === true;
}

function stopIfAborted(signal?: AbortSignal): void {
  if (aborted(signal)) throw new MarkingError(MARKING_STOPPED, 'aborted');
}

async function readWork(folder: string, target: MarkingTarget, draft: string): Promise<{ text: string; name: string }> {
  if (target.kind === 'draft') {
    if (draft.trim() === '') throw new MarkingError(EMPTY_DRAFT, 'no-work');
    return { text: draft, name: 'draft.md' };
  }
  const root = await markingEnv.notesFolder().catch(() => null);
  if (!root) throw new MarkingError(NO_NOTES_FOLDER, 'no-work');
  let path = target.path.trim();
  const rootSlash = root.endsWith('/') ? root : `${root}/`;
  if (path.startsWith(rootSlash)) path = path.slice(rootSlash.length);
  const inside = path.startsWith(`${folder}/`) && !path.startsWith('/') && !path.split(/[\\/]/).some((p) => p === '..' || p === '.' || p === '');
  if (!inside) throw new MarkingError(OUTSIDE_PROJECT, 'no-work');
  const name = path.slice(path.lastIndexOf('/') + 1);
  // Only a regular file the workspace walk lists is read: a link there could lead anywhere.
  const rel = path.slice(folder.length + 1);
  const listed = await walkFiles(rootSlash.slice(0, -1), folder).catch(() => []);
  if (!listed.some((f) => f.rel === rel)) throw new MarkingError(OUTSIDE_PROJECT, 'no-work');
  let text = '';
  let note = '';
  try {
    const got = await markingEnv.extractText(`${rootSlash}${path}`);
    text = got.text ?? '';
    note = got.note ?? '';
  } catch (e) {
    note = e instanceof Error ? e.message : '';
  }
  if (text.trim() === '') throw new MarkingError(`Tessel could not read any text in ${name}.${note ? ` ${note}` : ''}`, 'no-work');
  return { text, name };
}

/** Drops what Canvas does not score and reports Canvas's own scale settings. */
async function canvasSettings(workspace: WorkspaceRecord | undefined, given: CanvasSettings | null | undefined): Promise<CanvasSettings | null> {
  if (given !== undefined) return given;
  if (!workspace?.canvasAssignmentId) return null;
  let course = workspace.canvasCourseId ?? '';
  let assignment = workspace.canvasAssignmentId;
  const pair = /^(\d+):(\d+)$/.exec(assignment);
  if (pair) [course, assignment] = [pair[1], pair[2]];
  if (!course) return null;
  try {
    const r = await markingEnv.canvasRubric(course, assignment);
    const hide = r.rubricSettings?.hide_points === true;
    return {
      ignored: r.rubric.filter((c) => c.ignore_for_scoring).map((c) => c.id),
      hidePoints: hide,
      gradingType: r.gradingType,
      pointsPossible: r.pointsPossible,
      unitWeight: workspace.weight,
    };
  } catch {
    // Canvas being unreachable leaves the workspace's own rubric to mark against.
    return null;
  }
}

export function scaleOf(rubric: Rubric, all: Rubric, canvas: CanvasSettings | null, workspace?: WorkspaceRecord): Scale {
  const sum = oneDecimal(rubric.criteria.reduce((n, c) => n + c.points, 0));
  const usedAll = rubric.criteria.length === all.criteria.length;
  const rubricTotal = usedAll && all.totalPoints > 0 ? all.totalPoints : sum;
  const pointsPossible = canvas?.pointsPossible ?? workspace?.pointsPossible ?? null;
  const fromRubric = rubricTotal > 0;
  const denominator = fromRubric ? rubricTotal : (pointsPossible ?? 0);
  const gradingType = canvas?.gradingType ?? null;
  const hidePoints = canvas?.hidePoints ?? false;
  return {
    denominator,
    source: fromRubric ? 'rubric' : 'points_possible',
    percentConvertible: denominator > 0 && !hidePoints && gradingType !== 'pass_fail' && gradingType !== 'not_graded',
    hidePoints,
    gradingType,
    pointsPossible,
    unitWeight: canvas?.unitWeight ?? workspace?.weight ?? null,
  };
}

/** Marks the draft or a file of the workspace at `folder` ("UNIT/Assignments/Name"). */
export async function runMarking(folder: string, target: MarkingTarget, options: RunOptions = {}, signal?: AbortSignal): Promise<MarkingResult> {
  const route = await markingEnv.route();
  if (route.kind === 'none') throw new MarkingError(NO_ROUTE, 'no-route');
  const mode: 'quick' | 'deep' = options.deep && route.kind === 'own_key' ? 'deep' : 'quick';
  const n = sampleCount(options.samples);
  options.onProgress?.({ stage: 'reading', done: 0, total: n });

  let workspace = options.workspace;
  let rubric = options.rubric ?? null;
  let brief = options.brief ?? '';
  let draft = options.draft;
  if (!(options.rubric && options.brief !== undefined && options.workspace)) {
    const read = await readWorkspace(folder);
    workspace ??= read.workspace;
    rubric = options.rubric ?? read.rubric;
    brief = options.brief ?? read.brief;
    draft ??= read.draft;
  }
  if (!rubric || rubric.criteria.length === 0) throw new MarkingError(NO_RUBRIC, 'no-rubric');
  stopIfAborted(signal);

  const work = await readWork(folder, target, draft ?? '');
  stopIfAborted(signal);

  const canvas = await canvasSettings(workspace, options.canvas);
  const all = rubric;
  if (canvas && canvas.ignored.length) {
    const ignored = new Set(canvas.ignored);
    rubric = { ...rubric, criteria: rubric.criteria.filter((c) => !ignored.has(c.id)) };
    if (rubric.criteria.length === 0) throw new MarkingError(NO_RUBRIC, 'no-rubric');
  }
  const scale = scaleOf(rubric, all, canvas, workspace);

  const prompt = strictMarkerPrompt({
    rubric,
    brief,
    work: work.text,
    workName: work.name,
    unit: workspace?.unit ?? rubric.unit ?? '',
    assessment: workspace?.name ?? '',
  });

  if (options.consent) {
    const workChars = work.text.length;
    const briefChars = brief.trim().length;
    const items: ConsentItem[] = [{ kind: target.kind === 'draft' ? 'draft' : 'file', label: work.name, chars: workChars }];
    if (briefChars) items.push({ kind: 'context', label: 'The brief', chars: briefChars });
    items.push({ kind: 'rubric', label: `The rubric, ${rubric.criteria.length} criteria`, chars: Math.max(0, prompt.material.length - briefChars - workChars) });
    items.push({ kind: 'question', label: `How to mark it, sent as ${n} samples`, chars: prompt.head.length + prompt.task.length });
    let yes = false;
    try {
      yes = await options.consent(items, mode);
    } catch {
      yes = false;
    }
    if (!yes) throw new MarkingError(NOTHING_SENT, 'declined');
  }
  stopIfAborted(signal);

  const content = [
    { type: 'text', text: prompt.head },
    { type: 'document', source: { type: 'text', media_type: 'text/plain', data: prompt.material }, title: 'Marking material', cache_control: { type: 'ephemeral' } },
    { type: 'text', text: prompt.task },
  ];
  options.onProgress?.({ stage: 'sampling', done: 0, total: n });
  let done = 0;
  let model = '';
  const samples: Sample[] = [];
  const one = async (): Promise<Sample | null> => {
    const result = await ask({ messages: [{ role: 'user', content }], mode, fence: prompt.fence.nonce }, (_: AskProgress) => undefined, signal);
    done += 1;
    options.onProgress?.({ stage: 'sampling', done, total: n });
    const sample = readSample(result.text, rubric!, prompt.map);
    if (sample) {
      if (!model) model = result.model;
      samples.push(sample);
    }
    return sample;
  };
  const wrap = (e: unknown): never => {
    if (aborted(signal)) throw new MarkingError(MARKING_STOPPED, 'aborted');
    if (e instanceof MarkingError) throw e;
    throw new MarkingError(e instanceof Error ? e.message : String(e), 'failed');
  };
  try {
    await one();
  } catch (e) {
    wrap(e);
  }
  const rest = await Promise.allSettled(Array.from({ length: n - 1 }, () => one()));
  stopIfAborted(signal);
  if (samples.length === 0) {
    const failed = rest.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) wrap(failed.reason);
    throw new MarkingError(NONE_READ, 'unread');
  }

  const merged = mergeSamples(rubric, samples, work.text, scale.denominator);
  const result: MarkingResult = {
    criteria: merged.criteria,
    total: merged.total,
    scale,
    samples: samples.length,
    rubricSource: rubric.source === 'extracted' ? 'file' : rubric.source,
    generatedAt: new Date().toISOString(),
    model,
    route: route.kind,
  };
  if (options.onUsed) {
    try {
      await options.onUsed(model);
    } catch (e) {
      result.unlogged = `That use could not be added to your AI-use log (${e instanceof Error ? e.message : String(e)}). Note it yourself for the statement.`;
    }
  }
  return result;
}

// ---------------------------------------------------------------- workspace run

/** The assessment id the AI policy and the AI-use log know this workspace by. */
export function policyAssessmentId(workspace: WorkspaceRecord): string | null {
  const id = workspace.canvasAssignmentId;
  if (!id) return null;
  if (/^[^:]+:[^:]+$/.test(id)) return id;
  const key = Object.keys(readPolicy().rules).find((k) => k.slice(k.indexOf(':') + 1) === id);
  return key ?? null;
}

/** A run with the workspace read, the AI policy, the send confirmation and the AI-use entry around it. */
export async function workspaceRun(
  folder: string,
  target: MarkingTarget,
  options: Pick<RunOptions, 'deep' | 'samples' | 'onProgress'> = {},
  signal?: AbortSignal,
): Promise<MarkingResult> {
  const read = await readWorkspace(folder);
  const unit = read.workspace.unit || folder.split('/')[0];
  const assessmentId = policyAssessmentId(read.workspace);
  const reason = blockReason({ unit, assessmentId });
  if (reason) throw new MarkingError(BLOCK_TEXT[reason], 'blocked');
  const settings = await readSettings().catch(() => ({}) as Record<string, string | undefined>);
  const models = settings as Partial<Record<'quickModel' | 'deepModel', string | null>>;
  return runMarking(
    folder,
    target,
    {
      ...options,
      workspace: read.workspace,
      rubric: read.rubric,
      brief: read.brief,
      draft: read.draft,
      consent: (items, mode) =>
        confirmSend(
          sendPreview(
            { model: modelFor(mode, models), unit, assessmentId, assessmentName: read.workspace.name },
            items.map((i) => ({ kind: i.kind, label: i.label, chars: i.chars })),
          ),
        ),
      onUsed: async (model) => {
        await addAiUseEntry(
          { id: assessmentId ?? `folder-${folder}`, name: read.workspace.name, workspaceDir: folder },
          { model, purpose: target.kind === 'draft' ? 'check my draft against the rubric' : 'check my work against the rubric' },
        );
      },
    },
    signal,
  );
}

// ---------------------------------------------------------------- run state

export interface RunState {
  running: boolean;
  progress: Progress | null;
  result: MarkingResult | null;
  error: { message: string; code: string } | null;
  targetName: string;
  saved: boolean;
}

const states = new Map<string, RunState>();
/** The key of the run that changed last, a new record at every change; a run is read with `runState`. */
export const runChanges = valueStore<{ key: string } | null>(null);
const controllers = new Map<string, AbortController>();
const idle = (): RunState => ({ running: false, progress: null, result: null, error: null, targetName: '', saved: false });

function setState(key: string, next: RunState): void {
  states.set(key, next);
  runChanges.setState({ key }, true);
}

export function runState(key: string): RunState {
  return states.get(key) ?? idle();
}

export function subscribeRuns(fn: (key: string) => void): () => void {
  return runChanges.subscribe((change) => change && fn(change.key));
}

/**
 * Starts a run for a workspace key unless one is running. `run` defaults to
 * the workspace run; the callback hears the result.
 */
export function startRun(
  key: string,
  target: MarkingTarget,
  options: Pick<RunOptions, 'deep' | 'samples'> & { targetName?: string; run?: typeof workspaceRun; onDone?: (result: MarkingResult) => void } = {},
): void {
  if (runState(key).running) return;
  const controller = new AbortController();
  controllers.set(key, controller);
  const targetName = options.targetName ?? (target.kind === 'draft' ? 'draft.md' : target.path.slice(target.path.lastIndexOf('/') + 1));
  setState(key, { ...idle(), running: true, targetName, progress: { stage: 'reading', done: 0, total: sampleCount(options.samples) } });
  const run = options.run ?? workspaceRun;
  run(key, target, { deep: options.deep, samples: options.samples, onProgress: (p) => controllers.get(key) === controller && setState(key, { ...runState(key), progress: p }) }, controller.signal).then(
    (result) => {
      if (controllers.get(key) !== controller) return;
      controllers.delete(key);
      setState(key, { ...runState(key), running: false, result, error: null });
      options.onDone?.(result);
    },
    (e: unknown) => {
      if (controllers.get(key) !== controller) return;
      controllers.delete(key);
      const code = e instanceof MarkingError ? e.code : e instanceof AssistantError ? String(e.status) : 'failed';
      const quiet = controller.signal.aborted || code === 'aborted' || code === 'declined';
      setState(key, { ...runState(key), running: false, error: quiet ? null : { message: e instanceof Error ? e.message : String(e), code } });
    },
  );
}

export function stopRun(key: string): void {
  controllers.get(key)?.abort();
}

export function markSaved(key: string): void {
  const s = states.get(key);
  if (s) setState(key, { ...s, saved: true });
}

export function removeRun(key: string): void {
  controllers.get(key)?.abort();
  controllers.delete(key);
  states.delete(key);
  runChanges.setState({ key }, true);
}
