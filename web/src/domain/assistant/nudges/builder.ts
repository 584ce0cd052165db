// Which desktop notifications are due at a moment: a class starting within 15
// minutes, an assessment due within a day, a mark Canvas released, a study
// block starting within 10 minutes. A pure function of the moment and the
// student's data, all in local time; which ids were already shown is the
// notification command's business, not this one's.
import { routes } from '@/platform/routes/routes';
import { dateKey, termTable, type Term } from '@/domain/semester';
import { classRouteAt } from '@/domain/units/classRoute';

export interface NudgeClass {
  key: string;
  title: string;
  unit: string | null;
  where: string | null;
  start: Date;
}

export interface NudgeAssessment {
  id: string;
  unit: string;
  name: string;
  due: Date;
}

export interface NudgeMark {
  id: string;
  unit: string;
}

export interface NudgeBlock {
  id: string;
  title: string;
  unit: string | null;
  start: Date;
}

export interface NudgeInput {
  now: Date;
  classes: readonly NudgeClass[];
  assessments: readonly NudgeAssessment[];
  marks: readonly NudgeMark[];
  blocks: readonly NudgeBlock[];
  /** The teaching calendar a class's week page is found in; the institution's by default. */
  terms?: readonly Term[];
}

export interface Nudge {
  id: string;
  title: string;
  body: string;
  /** The in-app path the notification opens. */
  to: string;
}

export const CLASS_MINUTES = 15;
export const DUE_MINUTES = 1_440;
export const BLOCK_MINUTES = 10;
const MINUTE_MS = 60_000;

/** After now and at most that many minutes after it. */
export function within(start: Date, now: Date, minutes: number): boolean {
  const ahead = start.getTime() - now.getTime();
  return ahead > 0 && ahead <= minutes * MINUTE_MS;
}

/** "in a minute", "in 12 minutes", "in an hour", "in 5 hours" or "tomorrow". */
export function relativePhrase(start: Date, now: Date): string {
  const minutes = Math.round((start.getTime() - now.getTime()) / MINUTE_MS);
  if (minutes <= 1) return 'in a minute';
  if (minutes < 60) return `in ${minutes} minutes`;
  const hours = Math.round(minutes / 60);
  if (hours === 1) return 'in an hour';
  if (hours < 24) return `in ${hours} hours`;
  return 'tomorrow';
}

const sameDay = (a: Date, b: Date) => dateKey(a) === dateKey(b);

export function buildNudges(input: NudgeInput): Nudge[] {
  const { now } = input;
  const terms = input.terms ?? termTable();
  const timed: Array<{ at: number; nudge: Nudge }> = [];

  for (const c of input.classes) {
    if (!within(c.start, now, CLASS_MINUTES)) continue;
    timed.push({
      at: c.start.getTime(),
      nudge: {
        id: `class:${c.key}:${dateKey(c.start)}`,
        title: `${c.unit || c.title} ${relativePhrase(c.start, now)}`,
        body: c.where ? `${c.title}, ${c.where}` : c.title,
        to: classRouteAt({ unit: c.unit, title: c.title }, c.start, terms),
      },
    });
  }

  for (const a of input.assessments) {
    if (!within(a.due, now, DUE_MINUTES)) continue;
    // Due before midnight is due today, however close to a day away.
    const when = sameDay(a.due, now) ? 'today' : 'tomorrow';
    timed.push({
      at: a.due.getTime(),
      nudge: { id: `due:${a.id}`, title: `${a.unit} due ${when}`, body: a.name, to: routes.deadlines(a.id) },
    });
  }

  for (const m of input.marks) {
    timed.push({
      at: now.getTime(),
      nudge: {
        id: `mark:${m.id}`,
        title: `${m.unit} mark released`,
        body: `A mark is out for ${m.unit}. Open Tessel to see it.`,
        to: routes.deadlines(m.id),
      },
    });
  }

  for (const b of input.blocks) {
    if (!within(b.start, now, BLOCK_MINUTES)) continue;
    const phrase = relativePhrase(b.start, now);
    timed.push({
      at: b.start.getTime(),
      nudge: {
        id: `block:${b.id}:${dateKey(b.start)}`,
        title: b.unit ? `${b.unit} study block ${phrase}` : `Study block ${phrase}`,
        body: b.title,
        to: routes.calendar(),
      },
    });
  }

  // A stable sort: at equal times the kinds keep the order above.
  return timed.sort((x, y) => x.at - y.at).map((t) => t.nudge);
}
