// Assessment kinds and the per-unit weight sums that the planners and the
// marks pages share.

export const ASSESSMENT_KINDS = [
  { kind: 'exam', label: 'Exam', plural: 'Exams' },
  { kind: 'quiz', label: 'Quiz', plural: 'Quizzes' },
  { kind: 'assignment', label: 'Assignment', plural: 'Assignments' },
  { kind: 'participation', label: 'Participation', plural: 'Participation' },
  { kind: 'other', label: 'Other', plural: 'Other' },
] as const;

export type AssessmentKind = (typeof ASSESSMENT_KINDS)[number]['kind'];

const KIND_WORDS: Array<[AssessmentKind, string[]]> = [
  ['exam', ['exam', 'final', 'midterm', 'midsem', 'mid-sem', 'in-semester test', 'insemester test']],
  ['quiz', ['quiz', 'quizzes', 'mcq', 'multiple choice', 'weekly test']],
  ['participation', ['participation', 'attendance', 'tutorial', 'workshop', 'seminar', 'lab', 'prac', 'engagement', 'contribution']],
  ['assignment', ['assign', 'essay', 'report', 'project', 'presentation', 'portfolio', 'case study', 'problem set', 'submission', 'paper', 'poster', 'draft']],
];

const KIND_PATTERNS: Array<[AssessmentKind, RegExp]> = KIND_WORDS.map(([kind, words]) => [
  kind,
  new RegExp(`\\b(?:${words.map((w) => w.replace(/-/g, '\\-').replace(/ /g, '\\s+')).join('|')})\\b`, 'i'),
]);

const KINDS = new Set<string>(ASSESSMENT_KINDS.map((k) => k.kind));

export interface KindInput {
  kind?: string | null;
  final?: boolean;
  group?: string | null;
  name: string;
}

/** The assessment's own kind, "exam" when flagged final, else the first kind its group and name speak of. */
export function assessmentKind(assessment: KindInput): AssessmentKind {
  if (assessment.kind && KINDS.has(assessment.kind)) return assessment.kind as AssessmentKind;
  if (assessment.final) return 'exam';
  const words = `${assessment.group ?? ''} ${assessment.name}`;
  for (const [kind, pattern] of KIND_PATTERNS) if (pattern.test(words)) return kind;
  return 'other';
}

export interface WeightSums {
  banked: number;
  markedW: number;
  pendingW: number;
  remainingW: number;
  /** The sum of the weights listed. */
  totalW: number;
  /** The sum of mark × weight, before it is turned into percentage points. */
  rawBanked: number;
}

/**
 * What a unit's mark is out of: the weights listed, whatever they add up to,
 * so that a unit is projected over the work it names. A unit with no weights
 * counts as fully unmarked, out of 100.
 */
export function weightScale(totalW: number): number {
  return totalW > 0 ? totalW : 100;
}

/**
 * A unit's weights as the unit overview projects them: the listed work not
 * marked yet is still to come, so weights that add up to anything but 100
 * stay as listed (and the pages say the sum).
 */
export function weightTotals(assessments: ReadonlyArray<{ weight?: number | null; mark?: number | string | null }>): WeightSums {
  let rawBanked = 0;
  let markedW = 0;
  let pendingW = 0;
  for (const a of assessments) {
    if (typeof a.weight !== 'number' || !Number.isFinite(a.weight) || a.weight <= 0) continue;
    if (typeof a.mark === 'number' && Number.isFinite(a.mark)) {
      rawBanked += a.mark * a.weight;
      markedW += a.weight;
    } else {
      pendingW += a.weight;
    }
  }
  const totalW = markedW + pendingW;
  return { banked: rawBanked / 100, rawBanked, markedW, pendingW, totalW, remainingW: Math.max(0, weightScale(totalW) - markedW) };
}

/**
 * Over one unit's weighted assessments: marks banked, weight marked, weight
 * pending, and the weight still open of a mark out of 100 (100 less what is
 * marked, whatever the listed weights add up to). The What-if card reads
 * these; the unit overview projects over the listed weights instead.
 */
export function weightSums(
  assessments: ReadonlyArray<{ unit: string; weight: number | null | undefined; mark: number | string | null | undefined }>,
  unit: string,
): WeightSums {
  const totals = weightTotals(assessments.filter((a) => a.unit === unit));
  return { ...totals, remainingW: Math.max(0, 100 - totals.markedW) };
}

/** Said wherever a unit's weights show, when they are listed and add up to anything but 100. */
export function overWeightText(totalW: number): string | null {
  if (!(totalW > 0) || Math.abs(totalW - 100) <= 1e-9) return null;
  const sum = Number.isInteger(Math.round(totalW * 10) / 10) ? String(Math.round(totalW)) : (Math.round(totalW * 10) / 10).toFixed(1);
  return `The weights add up to ${sum}%, not 100%. Check them against the unit outline.`;
}
