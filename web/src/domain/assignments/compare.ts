// The student's own or estimated scores beside the marks Canvas returned, one
// row per criterion.
import { cleanText, round4, toNumber, type Band, type Rubric } from './rubric';

export type Agreement = 'exact' | 'over' | 'under' | 'unknown';

export interface ComparisonRow {
  criterionId: string;
  name: string;
  maxPoints: number;
  actualPoints: number | null;
  actualBand: string | null;
  actualBandIndex: number | null;
  ratingId: string | null;
  matchedBy: 'rating' | 'points' | 'none';
  comments: string | null;
  predictedPoints: number | null;
  predictedBand: string | null;
  predictedBandIndex: number | null;
  delta: number | null;
  bandDelta: number | null;
  agreement: Agreement;
}

export interface Comparison {
  rubric: Rubric;
  totalPoints: number;
  criteria: ComparisonRow[];
  actualTotal: number | null;
  predictedTotal: number | null;
  totalDelta: number | null;
  submission: { workflowState: string | null; gradedAt: string | null; score: number | null; grade: string | null };
  /** Assessment entries that name no criterion of the rubric. */
  unmatched: string[];
  /** Criteria Canvas gave no mark for. */
  missing: string[];
}

const MAX_ENTRIES = 500;
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const str = (value: unknown): string | null => (typeof value === 'string' || typeof value === 'number' ? String(value) : null);

interface Entry {
  key: string;
  points: number | undefined;
  ratingId: string | null;
  comments: string | null;
  value: unknown;
}

/** A list of objects keyed by "criterionId"/"id", or a map keyed by criterion id; nested forms unwrapped once. */
function entries(input: unknown, nested: boolean): Entry[] {
  let value = input;
  if (nested && isObject(value)) {
    if (isObject(value.rubricAssessment) || Array.isArray(value.rubricAssessment)) value = value.rubricAssessment;
    else if (isObject(value.rubric_assessment) || Array.isArray(value.rubric_assessment)) value = value.rubric_assessment;
  }
  const out: Entry[] = [];
  const add = (key: unknown, e: unknown) => {
    const k = str(key);
    if (k === null || out.length >= MAX_ENTRIES) return;
    const o = isObject(e) ? e : null;
    out.push({
      key: k,
      points: toNumber(o ? o.points : e),
      ratingId: o ? str(o.ratingId ?? o.rating_id) : null,
      comments: o ? str(o.comments) : null,
      value: e,
    });
  };
  if (Array.isArray(value)) {
    for (const e of value.slice(0, MAX_ENTRIES)) if (isObject(e)) add(e.criterionId ?? e.criterion_id ?? e.id ?? e.name, e);
  } else if (isObject(value)) {
    for (const [k, e] of Object.entries(value).slice(0, MAX_ENTRIES)) add(k, e);
  }
  return out;
}

function bandByLabel(bands: Band[], label: string): number {
  const want = label.trim().toLowerCase();
  if (want === '') return -1;
  const exact = bands.findIndex((b) => b.label.toLowerCase() === want);
  if (exact >= 0) return exact;
  return bands.findIndex((b) => {
    const have = b.label.toLowerCase();
    return have !== '' && (have.startsWith(want) || want.startsWith(have));
  });
}

/** The band nearest the points; a tie goes to the later, lower band. */
function bandByPoints(bands: Band[], points: number): number {
  let best = -1;
  let gap = Infinity;
  bands.forEach((b, i) => {
    const d = Math.abs(b.points - points);
    if (d <= gap) {
      best = i;
      gap = d;
    }
  });
  return best;
}

export function compareRubric(
  rubric: Rubric,
  assessment: unknown,
  predicted: unknown,
  options: { ratingLabels?: Record<string, string>; submission?: unknown } = {},
): Comparison {
  const actual = entries(assessment, true);
  const guesses = entries(predicted, false);
  const used = new Set<Entry>();
  const find = (list: Entry[], id: string, name: string): Entry | undefined => {
    const byId = list.find((e) => !used.has(e) && e.key === id);
    if (byId) return byId;
    const lower = name.toLowerCase();
    return list.find((e) => !used.has(e) && e.key.toLowerCase() === lower);
  };
  const rows: ComparisonRow[] = [];
  const missing: string[] = [];
  for (const c of rubric.criteria) {
    const a = find(actual, c.id, c.name);
    if (a) used.add(a);
    else missing.push(c.id);
    let actualBandIndex: number | null = null;
    let matchedBy: ComparisonRow['matchedBy'] = 'none';
    const label = a?.ratingId ? options.ratingLabels?.[a.ratingId] : undefined;
    if (label !== undefined) {
      const i = bandByLabel(c.bands, label);
      if (i >= 0) {
        actualBandIndex = i;
        matchedBy = 'rating';
      }
    }
    if (actualBandIndex === null && a?.points !== undefined && c.bands.length) {
      actualBandIndex = bandByPoints(c.bands, a.points);
      matchedBy = 'points';
    }
    const p = find(guesses, c.id, c.name);
    if (p) used.add(p);
    let predictedPoints: number | null = null;
    let predictedBandIndex: number | null = null;
    if (p) {
      const o = isObject(p.value) ? p.value : null;
      const bandName = typeof p.value === 'string' && toNumber(p.value) === undefined ? p.value : o ? str(o.band ?? o.label) : null;
      const named = bandName ? bandByLabel(c.bands, bandName) : -1;
      if (p.points !== undefined) predictedPoints = p.points;
      else if (named >= 0) predictedPoints = c.bands[named].points;
      if (named >= 0) predictedBandIndex = named;
      else if (predictedPoints !== null && c.bands.length) predictedBandIndex = bandByPoints(c.bands, predictedPoints);
    }
    const actualPoints = a?.points ?? null;
    const delta = actualPoints !== null && predictedPoints !== null ? round4(actualPoints - predictedPoints) : null;
    rows.push({
      criterionId: c.id,
      name: c.name,
      maxPoints: c.points,
      actualPoints,
      actualBand: actualBandIndex !== null ? c.bands[actualBandIndex].label : null,
      actualBandIndex,
      ratingId: a?.ratingId ?? null,
      matchedBy,
      comments: a?.comments ? cleanText(a.comments) : null,
      predictedPoints,
      predictedBand: predictedBandIndex !== null ? c.bands[predictedBandIndex].label : null,
      predictedBandIndex,
      delta,
      bandDelta: actualBandIndex !== null && predictedBandIndex !== null ? actualBandIndex - predictedBandIndex : null,
      agreement: delta === null ? 'unknown' : Math.abs(delta) <= 1e-9 ? 'exact' : delta < 0 ? 'over' : 'under',
    });
  }
  const sum = (values: Array<number | null>) => {
    const known = values.filter((v): v is number => v !== null);
    return known.length ? round4(known.reduce((s, v) => s + v, 0)) : null;
  };
  const actualTotal = sum(rows.map((r) => r.actualPoints));
  const predictedTotal = sum(rows.map((r) => r.predictedPoints));
  const s = isObject(options.submission) ? options.submission : {};
  return {
    rubric,
    totalPoints: rubric.totalPoints,
    criteria: rows,
    actualTotal,
    predictedTotal,
    totalDelta: actualTotal !== null && predictedTotal !== null ? round4(actualTotal - predictedTotal) : null,
    submission: {
      workflowState: str(s.workflowState ?? s.workflow_state),
      gradedAt: str(s.gradedAt ?? s.graded_at),
      score: toNumber(s.score) ?? null,
      grade: str(s.grade),
    },
    unmatched: actual.filter((e) => !used.has(e)).map((e) => e.key),
    missing,
  };
}
