// The exam plan tab's picture: which exams are ticked, the blocks it would
// place, which of them stay after skips, and whether the calendar already
// holds exactly that. Nothing here writes; the tab writes only when the
// student adds the plan.
import { allBlocks, examIdOf, readSkipped, type StudyBlock, type UnitBlock } from '@/domain/planning/blocks';
import { planExams, planInputOf, type Exam, type ExamClasses } from '@/domain/planning/exams';
import { dateKey } from '@/domain/semester';

export interface PlanOverrides {
  /** Tick per assessment id, where the student changed it. */
  ticks: Readonly<Record<string, boolean>>;
  /** Skip per block id, where the student changed it. */
  skips: Readonly<Record<string, boolean>>;
}

export interface PlanPicture {
  planned: Set<string>;
  ticked: Set<string>;
  involved: string[];
  /** Preview blocks with their units, in date, start and unit order. */
  preview: UnitBlock[];
  skipped: Set<string>;
  kept: UnitBlock[];
  inSync: boolean;
  /** Exam-plan blocks on the calendar, per assessment id. */
  onCalendar: Map<string, number>;
}

function sameBlocks(a: readonly StudyBlock[], b: readonly StudyBlock[]): boolean {
  if (a.length !== b.length) return false;
  const order = (x: StudyBlock, y: StudyBlock) => x.date.localeCompare(y.date) || x.start.localeCompare(y.start) || x.id.localeCompare(y.id);
  const xs = [...a].sort(order);
  const ys = [...b].sort(order);
  return xs.every((x, i) => {
    const y = ys[i];
    return x.id === y.id && x.date === y.date && x.start === y.start && x.end === y.end && x.title === y.title;
  });
}

const withUnit = (block: StudyBlock): UnitBlock => ({ unit: block.unit ?? '', block });

export function planPicture(
  exams: readonly Exam[],
  events: ExamClasses,
  now: Date,
  overrides: PlanOverrides,
  stored: readonly UnitBlock[] = allBlocks(),
  storedSkips: ReadonlySet<string> = readSkipped(),
): PlanPicture {
  const today = dateKey(now);
  const examOf = (b: StudyBlock) => examIdOf(b.id);
  const onCalendar = new Map<string, number>();
  for (const { block } of stored) {
    const id = examOf(block);
    if (id !== null) onCalendar.set(id, (onCalendar.get(id) ?? 0) + 1);
  }
  const planned = new Set(exams.map((e) => e.assessment.id).filter((id) => onCalendar.has(id)));
  const has = (id: string) => Object.prototype.hasOwnProperty.call(overrides.ticks, id);
  const ticked = new Set(exams.map((e) => e.assessment.id).filter((id) => (has(id) ? overrides.ticks[id] : planned.has(id))));
  const involved = exams.map((e) => e.assessment.id).filter((id) => has(id) || planned.has(id));

  const skipped = new Set(storedSkips);
  for (const [id, skip] of Object.entries(overrides.skips)) {
    if (skip) skipped.add(id);
    else skipped.delete(id);
  }

  const futureOf = (id: string) => stored.filter(({ block }) => examOf(block) === id && block.date > today).map(({ block }) => block);
  const unchanged = new Map<string, StudyBlock[]>();
  for (const exam of exams) {
    const id = exam.assessment.id;
    if (!ticked.has(id) || !planned.has(id) || !exam.at) continue;
    const kept = stored.filter(({ block }) => examOf(block) !== id);
    const alone = planExams(now, [planInputOf(exam)], events, kept);
    const expected = alone.filter((b) => !storedSkips.has(b.id));
    if (sameBlocks(futureOf(id), expected)) unchanged.set(id, alone);
  }

  const changedInvolved = new Set(involved.filter((id) => !unchanged.has(id)));
  const unchangedBlocks = [...unchanged.values()].flat();
  const unchangedIds = new Set(unchangedBlocks.map((b) => b.id));
  const keptForPlanner: UnitBlock[] = [
    ...stored.filter(({ block }) => {
      const id = examOf(block);
      return !(id !== null && changedInvolved.has(id)) && !unchangedIds.has(block.id);
    }),
    ...unchangedBlocks.map(withUnit),
  ];
  const others = exams.filter((e) => ticked.has(e.assessment.id) && e.at && !unchanged.has(e.assessment.id)).map(planInputOf);
  const fresh = others.length > 0 ? planExams(now, others, events, keptForPlanner) : [];
  const preview = [...unchangedBlocks, ...fresh]
    .sort((a, b) => a.date.localeCompare(b.date) || a.start.localeCompare(b.start) || (a.unit ?? '').localeCompare(b.unit ?? ''))
    .map(withUnit);
  const kept = preview.filter(({ block }) => !skipped.has(block.id));

  const onCalendarOfTicked = stored.filter(({ block }) => {
    const id = examOf(block);
    return id !== null && ticked.has(id) && block.date > today;
  });
  const ticksMatch = exams.every((e) => ticked.has(e.assessment.id) === planned.has(e.assessment.id));
  const inSync = ticksMatch && sameBlocks(onCalendarOfTicked.map((u) => u.block), kept.map((u) => u.block));

  return { planned, ticked, involved, preview, skipped, kept, inSync, onCalendar };
}
