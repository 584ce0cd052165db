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
}

/** Over one unit's weighted assessments: marks banked, weight marked, weight pending and weight still open. */
export function weightSums(
  assessments: ReadonlyArray<{ unit: string; weight: number | null | undefined; mark: number | string | null | undefined }>,
  unit: string,
): WeightSums {
  let banked = 0;
  let markedW = 0;
  let pendingW = 0;
  for (const a of assessments) {
    if (a.unit !== unit || typeof a.weight !== 'number' || !Number.isFinite(a.weight)) continue;
    if (typeof a.mark === 'number' && Number.isFinite(a.mark)) {
      banked += (a.mark * a.weight) / 100;
      markedW += a.weight;
    } else {
      pendingW += a.weight;
    }
  }
  return { banked, markedW, pendingW, remainingW: Math.max(0, 100 - markedW) };
}
