// The workspace's nudge loop: once at start and then every minute it builds
// the candidates from the study data and the kept study blocks and offers each
// to the native notification command, which posts an id once, never while
// notifications are off and never in quiet hours. The first non-empty list of
// the window's life is handed over as already seen (once per installation),
// so what was due before Tessel first ran does not arrive in a burst.
import { classesIn, type ClassSource } from '@/domain/calendars/classes';
import { useEffect } from 'react';
import { allBlocks } from '@/domain/planning/blocks';
import { useStudyData, type Assessment, type TimetableEvent } from '@/domain/study';
import { isDesktop } from '@/platform/shell/core';
import { blockTime } from '@/domain/companion/snapshot';
import { notify as postNotification, notifySeed } from '@/domain/companion/bridge';
import { dateKey } from '@/domain/semester';
import { buildNudges, type Nudge, type NudgeAssessment, type NudgeBlock, type NudgeClass, type NudgeInput, type NudgeMark } from './builder';

export const LOOP_MS = 60_000;
/** The assessment ids whose mark notification was posted, so a mark is announced once for good. */
export const MARKS_KEY = 'tessel-notified-marks';
const MARK = 'mark:';

export function readNotifiedMarks(): Set<string> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(MARKS_KEY) ?? '[]');
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
  } catch {
    return new Set();
  }
}

export function rememberMarks(ids: readonly string[]): void {
  if (ids.length === 0) return;
  const known = readNotifiedMarks();
  for (const id of ids) known.add(id);
  try {
    localStorage.setItem(MARKS_KEY, JSON.stringify([...known]));
  } catch {
    // a full or refused store only means the mark may be offered again
  }
}

const markOf = (nudgeId: string) => (nudgeId.startsWith(MARK) ? nudgeId.slice(MARK.length) : null);

export interface StudySource {
  events: ClassSource<TimetableEvent>;
  assessments: readonly Assessment[];
}

const readDate = (text: string | null | undefined): Date | null => {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
};

/** The builder's input at a moment from the study data, the kept blocks and the marks already announced. */
export function gatherNudgeInput(
  now: Date,
  source: StudySource,
  blocks: ReturnType<typeof allBlocks>,
  announced: ReadonlySet<string>,
): NudgeInput {
  const today = dateKey(now);
  const classes: NudgeClass[] = [];
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const to = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  for (const e of classesIn(source.events, from, to)) {
    if (e.allDay) continue;
    const start = readDate(e.start);
    if (!start || dateKey(start) !== today) continue;
    classes.push({ key: e.uid, title: e.title, unit: e.unit, where: e.where, start });
  }
  const assessments: NudgeAssessment[] = [];
  const marks: NudgeMark[] = [];
  for (const a of source.assessments) {
    if (a.status === 'marked') {
      // Only what Canvas released is news; a mark the student typed is not.
      if (a.released && !a.manual && a.mark !== null && !announced.has(a.id)) marks.push({ id: a.id, unit: a.unit });
      continue;
    }
    if (a.status === 'submitted') continue;
    const due = readDate(a.due);
    if (due) assessments.push({ id: a.id, unit: a.unit, name: a.name, due });
  }
  const kept: NudgeBlock[] = [];
  for (const { unit, block } of blocks) {
    const at = blockTime(block.date, block.start);
    if (at !== null) kept.push({ id: block.id, title: block.title, unit: unit || null, start: new Date(at) });
  }
  return { now, classes, assessments, marks, blocks: kept };
}

export interface NudgeLoopDeps {
  now: () => Date;
  input: (now: Date) => NudgeInput;
  seed: (ids: string[]) => Promise<boolean>;
  notify: (id: string, title: string, body: string, minutes: number) => Promise<boolean>;
  remember: (markIds: string[]) => void;
}

/** One window's loop state: whether this window has offered its first list for seeding. */
export class NudgeLoop {
  private seedOffered = false;

  constructor(private readonly deps: NudgeLoopDeps) {}

  private running: Promise<Nudge[]> | null = null;

  /**
   * One pass; resolves once every offer has been answered. A pass asked for
   * while one runs is that pass, so the first list is never offered twice.
   */
  pass(): Promise<Nudge[]> {
    this.running ??= this.once().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  private async once(): Promise<Nudge[]> {
    const now = this.deps.now();
    const nudges = buildNudges(this.deps.input(now));
    if (nudges.length === 0) return [];
    if (!this.seedOffered) {
      this.seedOffered = true;
      if (await this.deps.seed(nudges.map((n) => n.id))) {
        this.deps.remember(nudges.flatMap((n) => markOf(n.id) ?? []));
        return [];
      }
    }
    const minutes = now.getHours() * 60 + now.getMinutes();
    // Sent together; the native side answers them one after another in order.
    const answers = await Promise.all(nudges.map((n) => this.deps.notify(n.id, n.title, n.body, minutes)));
    const posted = nudges.filter((_, i) => answers[i]);
    this.deps.remember(posted.flatMap((n) => markOf(n.id) ?? []));
    return posted;
  }
}

// The loop lives as long as the workspace window's page: one per window life,
// so a remount (or a development double mount) never seeds twice. It reads
// the study data the host last rendered with.
let windowLoop: NudgeLoop | null = null;
let latest: StudySource = { events: [], assessments: [] };

/** Runs the nudge loop while mounted; nothing outside the desktop app. */
export function useNudgeLoop(): void {
  const { timetable, assessments } = useStudyData();

  useEffect(() => {
    latest = { events: timetable?.events ?? [], assessments };
    // Study data that arrives after the first pass is looked at now, not a
    // minute later: the first list is taken in as soon as it is known.
    if (isDesktop()) void windowLoop?.pass().catch((error: unknown) => console.warn('nudges failed', error));
  }, [timetable, assessments]);

  useEffect(() => {
    if (!isDesktop()) return;
    windowLoop ??= new NudgeLoop({
      now: () => new Date(),
      input: (now) => gatherNudgeInput(now, latest, allBlocks(), readNotifiedMarks()),
      seed: notifySeed,
      notify: postNotification,
      remember: rememberMarks,
    });
    const loop = windowLoop;
    const run = () => void loop.pass().catch((error: unknown) => console.warn('nudges failed', error));
    run();
    const timer = setInterval(run, LOOP_MS);
    return () => clearInterval(timer);
  }, []);
}
