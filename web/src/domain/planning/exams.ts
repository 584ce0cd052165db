// Exams: when each open exam is (what the student typed, the timetable,
// Canvas, or failing those the start of the exam period), the details the
// student keeps about it, and spaced revision blocks up to each exam placed
// around classes and other blocks. Everything is local time.
import type { ClassList } from '@/domain/calendars/classes';
import { assessmentKind } from '@/domain/calendars/kinds';
import {
  TEACHING_WEEKS,
  addDays,
  dateKey,
  dateLabel,
  daysBetween,
  minutesOfText,
  relativeDays,
  sameDay,
  startOfDay,
  teachingWeek,
  termTable,
  timeLabel,
  type Term,
} from '@/domain/semester';
import {
  LAST_MINUTE,
  atMinutes,
  blockSpan,
  clockOf,
  eventSpans,
  examIdOf,
  freeGaps,
  readBlockMap,
  readSkipped,
  storedLength,
  writeAllBlocks,
  writeJson,
  writeSkipped,
  BLOCKS_KEY,
  SKIPPED_KEY,
  type BlockKind,
  type StudyBlock,
  type UnitBlock,
} from './blocks';
import { storeText, storedText, withRoom } from '@/platform/shell/keep';

export const DETAILS_KEY = 'tessel-exam-details';
export const DATES_KEY = 'tessel-exam-dates';

export type ExamSource = 'timetable' | 'canvas' | 'manual' | 'none';

export const SOURCE_LABELS: Record<ExamSource, string> = {
  timetable: 'From your timetable',
  canvas: 'From Canvas',
  manual: 'Entered by you',
  none: 'Not set yet',
};

export interface UnitExamDetails {
  unit: string;
  name: string;
  when: string | null;
  whenText: string;
  venue: string;
  seat: string;
  conditions: string;
  source: ExamSource;
}

export interface ExamEntry {
  when: string;
  venue: string;
  seat: string;
  conditions: string;
}

export interface ExamAssessment {
  id: string;
  unit: string;
  name: string;
  due: string | null;
  dueText?: string;
  weight: number | null;
  status: string;
  kind?: string;
  group?: string;
}

export interface ExamEvent {
  start: string;
  end: string;
  title: string;
  unit: string | null;
  where: string | null;
  allDay?: boolean;
}

export interface Exam {
  assessment: ExamAssessment;
  at: Date | null;
  dated: boolean;
  source: ExamSource;
  venue: string;
  seat: string;
  conditions: string;
  viaUnit: boolean;
}

// ---------------------------------------------------------------- stored details

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const blank = (v: string) => v.trim() === '';

function readJson(key: string): unknown {
  try {
    const value = localStorage.getItem(key);
    return value === null ? undefined : (JSON.parse(value) as unknown);
  } catch {
    return undefined;
  }
}

function detailsOf(unit: string, v: Record<string, unknown>): UnitExamDetails {
  const source = ['timetable', 'canvas', 'manual', 'none'].includes(v.source as string) ? (v.source as ExamSource) : 'manual';
  return {
    unit,
    name: text(v.name) || 'Final exam',
    when: typeof v.when === 'string' && v.when !== '' ? v.when : null,
    whenText: text(v.whenText),
    venue: text(v.venue),
    seat: text(v.seat),
    conditions: text(v.conditions),
    source,
  };
}

/** The unit exam details the student entered, by unit code. */
export function readUnitDetails(): Record<string, UnitExamDetails> {
  const value = readJson(DETAILS_KEY);
  const out: Record<string, UnitExamDetails> = {};
  if (!isRecord(value)) return out;
  for (const [unit, v] of Object.entries(value)) if (isRecord(v)) out[unit] = detailsOf(unit, v);
  return out;
}

/** Stores a unit's exam details; false when the write did not land. */
export function saveUnitDetails(details: UnitExamDetails): boolean {
  return writeJson(DETAILS_KEY, { ...readUnitDetails(), [details.unit]: details });
}

/** Forgets a unit's exam details; false when the write did not land. */
export function deleteUnitDetails(unit: string): boolean {
  const all = readUnitDetails();
  delete all[unit];
  return writeJson(DETAILS_KEY, all);
}

/** The student's entries per assessment id. */
export function readEntries(): Record<string, ExamEntry> {
  const value = readJson(DATES_KEY);
  const out: Record<string, ExamEntry> = {};
  if (!isRecord(value)) return out;
  for (const [id, v] of Object.entries(value)) {
    if (isRecord(v)) out[id] = { when: text(v.when), venue: text(v.venue), seat: text(v.seat), conditions: text(v.conditions) };
  }
  return out;
}

/** Stores an exam's entry; an entry with nothing in it is removed. False when the write did not land. */
export function setEntry(id: string, entry: ExamEntry): boolean {
  const all = readEntries();
  if ([entry.when, entry.venue, entry.seat, entry.conditions].every(blank)) delete all[id];
  else all[id] = entry;
  return writeJson(DATES_KEY, all);
}

/** Stores an exam's entry (as `setEntry`) once the disk has room for it; false when nothing was stored. */
export function keepEntry(id: string, entry: ExamEntry): Promise<boolean> {
  return withRoom(storedLength(DATES_KEY) + JSON.stringify(entry).length + id.length, () => setEntry(id, entry));
}

/**
 * Clears what the student entered for an exam, with the unit's details when
 * those applied to it. False when that did not land; then nothing changed.
 */
export function clearExam(exam: Pick<Exam, 'assessment' | 'viaUnit'>): boolean {
  const before = storedText(DATES_KEY);
  const all = readEntries();
  delete all[exam.assessment.id];
  if (!writeJson(DATES_KEY, all)) return false;
  if (!exam.viaUnit || deleteUnitDetails(exam.assessment.unit)) return true;
  // The entries before took this room already: putting them back lands.
  storeText(DATES_KEY, before);
  return false;
}

/** Clears an exam's entries (as `clearExam`) once the disk has room for the rewrite; false when nothing changed. */
export function keepExamCleared(exam: Pick<Exam, 'assessment' | 'viaUnit'>): Promise<boolean> {
  return withRoom(storedLength(DATES_KEY) + storedLength(DETAILS_KEY), () => clearExam(exam));
}

// ---------------------------------------------------------------- derived details

const EXAM_WORD = /\b(?:exam|examination)\b/i;

/** A plain list of classes, or the kept timetable, whose exam classes are found without walking the rest. */
export type ExamClasses = readonly ExamEvent[] | ClassList;

const examCandidates = (events: ExamClasses): readonly ExamEvent[] => ('withTitle' in events ? events.withTitle(EXAM_WORD) : events);

function isoOf(value: string | null | undefined): Date | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function timetableExam(unit: string, events: ExamClasses): ExamEvent | null {
  let best: ExamEvent | null = null;
  let bestAt = Infinity;
  for (const e of examCandidates(events)) {
    if (e.unit !== unit || !EXAM_WORD.test(e.title)) continue;
    const at = isoOf(e.start)?.getTime() ?? NaN;
    if (Number.isFinite(at) && at < bestAt) {
      best = e;
      bestAt = at;
    }
  }
  return best;
}

function isExam(a: ExamAssessment): boolean {
  return assessmentKind({ kind: a.kind ?? null, name: a.name, group: a.group ?? null }) === 'exam';
}

/** A unit's exam as the timetable or Canvas tells it, or the defaults. */
export function deriveUnitDetails(unit: string, events: ExamClasses, assessments: readonly ExamAssessment[]): UnitExamDetails {
  const base: UnitExamDetails = { unit, name: 'Final exam', when: null, whenText: '', venue: '', seat: '', conditions: '', source: 'none' };
  const event = timetableExam(unit, events);
  if (event) return { ...base, name: event.title, when: event.start, venue: event.where ?? '', source: 'timetable' };
  const canvas = assessments
    .filter((a) => a.unit === unit && (isExam(a) || EXAM_WORD.test(a.name)))
    .sort((x, y) => (isoOf(x.due)?.getTime() ?? Infinity) - (isoOf(y.due)?.getTime() ?? Infinity));
  const first = canvas[0];
  if (first) {
    const due = isoOf(first.due);
    return { ...base, name: first.name, when: due ? first.due : null, whenText: due ? '' : (first.dueText ?? ''), source: 'canvas' };
  }
  return base;
}

/** The student's details laid over the derived ones, text by text. */
export function mergeDetails(derived: UnitExamDetails, entered: UnitExamDetails | undefined): UnitExamDetails {
  if (!entered) return derived;
  const pick = (a: string, b: string) => (blank(a) ? b : a);
  const anyText = [entered.name, entered.whenText, entered.venue, entered.seat, entered.conditions].some((t) => !blank(t));
  return {
    unit: derived.unit,
    name: pick(entered.name, derived.name),
    when: entered.when ?? derived.when,
    whenText: pick(entered.whenText, derived.whenText),
    venue: pick(entered.venue, derived.venue),
    seat: pick(entered.seat, derived.seat),
    conditions: pick(entered.conditions, derived.conditions),
    source: anyText || entered.when ? 'manual' : derived.source,
  };
}

// ---------------------------------------------------------------- the exam list

/** The first exam day at 09:00 of the first term whose exams have not ended, when that is still ahead. */
export function fallbackTime(now: Date, terms: readonly Term[] = termTable()): Date | null {
  const term = terms.find((t) => daysBetween(t.examEnd, now) <= 0);
  if (!term) return null;
  const at = atMinutes(term.examStart, 9 * 60);
  return at.getTime() > now.getTime() ? at : null;
}

/** The open exams with their times, soonest first and undated last. */
export function examsOf(
  assessments: readonly ExamAssessment[],
  events: ExamClasses,
  now: Date,
  entries: Readonly<Record<string, ExamEntry>> = readEntries(),
  unitDetails: Readonly<Record<string, UnitExamDetails>> = readUnitDetails(),
): Exam[] {
  const fallback = fallbackTime(now);
  const open = assessments.filter((a) => isExam(a) && a.status !== 'submitted' && a.status !== 'marked');
  const out: Exam[] = [];
  for (const a of open) {
    const due = isoOf(a.due);
    const undatedOfUnit = open.filter((o) => o.unit === a.unit && !isoOf(o.due));
    let details: UnitExamDetails | null = null;
    let viaUnit = false;
    if (!due && undatedOfUnit.length === 1) {
      const entered = unitDetails[a.unit];
      details = mergeDetails(deriveUnitDetails(a.unit, events, assessments), entered);
      viaUnit = entered !== undefined && details.source === 'manual';
    }
    const entry = entries[a.id];
    const entryAt = entry ? isoOf(entry.when) : null;
    const event = timetableExam(a.unit, events);
    const eventAt = event ? isoOf(event.start) : null;
    const timetableCounts = eventAt !== null && due !== null && sameDay(eventAt, due);
    const detailsAt = details ? isoOf(details.when) : null;

    let at: Date | null;
    let source: ExamSource;
    if (entryAt) [at, source] = [entryAt, 'manual'];
    else if (timetableCounts) [at, source] = [eventAt, 'timetable'];
    else if (due) [at, source] = [due, 'canvas'];
    else if (detailsAt && details) [at, source] = [detailsAt, details.source];
    else [at, source] = [fallback, 'none'];
    if (at && at.getTime() <= now.getTime()) continue;

    const pick = (...values: Array<string | undefined>) => values.find((v) => v !== undefined && !blank(v)) ?? '';
    out.push({
      assessment: a,
      at,
      dated: entryAt !== null || due !== null || detailsAt !== null,
      source,
      venue: pick(entry?.venue, details?.venue, timetableCounts ? (event?.where ?? '') : ''),
      seat: pick(entry?.seat, details?.seat),
      conditions: pick(entry?.conditions, details?.conditions),
      viaUnit,
    });
  }
  return out.sort(
    (x, y) => (x.at?.getTime() ?? Infinity) - (y.at?.getTime() ?? Infinity) || x.assessment.unit.localeCompare(y.assessment.unit),
  );
}

// ---------------------------------------------------------------- the exam planner

export interface ExamPlanInput {
  id: string;
  unit: string;
  name: string;
  at: Date | null;
  weight: number | null;
  dated: boolean;
  weeks: number[];
}

export interface ExamPreferences {
  earliest: string;
  latest: string;
  minutes: number;
  paperMinutes: number;
  perDay: number;
  breakMinutes: number;
}

export const EXAM_PREFERENCES: ExamPreferences = { earliest: '09:00', latest: '21:00', minutes: 90, paperMinutes: 120, perDay: 2, breakMinutes: 30 };
export const SESSION_OFFSETS = [1, 2, 3, 5, 7, 10, 14, 19, 25, 32, 40];
export const PREFERRED_STARTS = ['16:00', '10:00', '13:00', '19:00'];

const ALL_WEEKS = Array.from({ length: TEACHING_WEEKS }, (_, i) => i + 1);

export function planInputOf(exam: Exam): ExamPlanInput {
  let weeks: number[] = ALL_WEEKS;
  if (exam.at) {
    const week = teachingWeek(addDays(startOfDay(exam.at), -1));
    if (typeof week === 'number') weeks = Array.from({ length: week }, (_, i) => i + 1);
  }
  const a = exam.assessment;
  return { id: a.id, unit: a.unit, name: a.name, at: exam.at, weight: a.weight, dated: exam.dated, weeks };
}

/** 10 sessions from 40 %, 8 from 25 %, else 6; no weight counts as 25 %. */
export function sessionCount(weight: number | null): number {
  const w = weight ?? 25;
  if (w >= 40) return 10;
  if (w >= 25) return 8;
  return 6;
}

/** The days of an exam's sessions, earliest first: the offsets before it that fall from tomorrow on. */
export function sessionDays(examAt: Date, now: Date, count: number): Date[] {
  const examDay = startOfDay(examAt);
  const tomorrow = addDays(startOfDay(now), 1);
  const days: Date[] = [];
  for (const offset of SESSION_OFFSETS) {
    if (days.length >= count) break;
    const day = addDays(examDay, -offset);
    if (daysBetween(tomorrow, day) >= 0 && daysBetween(day, examDay) > 0) days.push(day);
  }
  return days.sort((a, b) => a.getTime() - b.getTime());
}

/** "the unit", "week 3", "weeks 1 to 4", or "weeks 1, 3 and 5". */
export function weeksText(weeks: readonly number[]): string {
  if (weeks.length === 0) return 'the unit';
  if (weeks.length === 1) return `week ${weeks[0]}`;
  if (weeks.every((w, i) => i === 0 || w === weeks[i - 1] + 1)) return `weeks ${weeks[0]} to ${weeks[weeks.length - 1]}`;
  return `weeks ${weeks.slice(0, -1).join(', ')} and ${weeks[weeks.length - 1]}`;
}

function chunks<T>(items: readonly T[], n: number): T[][] {
  const out: T[][] = [];
  let at = 0;
  for (let i = 0; i < n; i += 1) {
    const size = Math.floor(items.length / n) + (i < items.length % n ? 1 : 0);
    out.push(items.slice(at, at + size));
    at += size;
  }
  return out;
}

export interface Session {
  title: string;
  kind: BlockKind;
  weeks: number[];
}

/** What each session covers: reviews of the weeks in order, mixed practice, and a timed paper last. */
export function sessionContents(count: number, weeks: readonly number[]): Session[] {
  if (count <= 0) return [];
  const paper: Session = { title: 'Practice paper under time', kind: 'practice', weeks: [] };
  if (count === 1) return [paper];
  const others = count - 1;
  const reviews = Math.max(1, Math.min(weeks.length, Math.ceil(0.6 * others)));
  const out: Session[] = chunks(weeks, reviews).map((chunk) =>
    chunk.length === 0 ? { title: 'Revise the unit', kind: 'review', weeks: [] } : { title: `Revise ${weeksText(chunk)}`, kind: 'review', weeks: chunk },
  );
  for (let n = 0; out.length < others; n += 1) {
    let picked: number[];
    if (weeks.length <= 3) picked = [...weeks];
    else picked = chunks(weeks, 3).map((chunk, i) => chunk[(2 * n + i) % chunk.length]);
    picked = [...new Set(picked)].sort((a, b) => a - b);
    out.push({ title: `Mixed practice, ${weeksText(picked)}`, kind: 'practice', weeks: picked });
  }
  return [...out.slice(0, others), paper];
}

const quarterUp = (minutes: number) => Math.ceil(minutes / 15) * 15;

function isExamBlock(block: StudyBlock): boolean {
  return block.source === 'exam' || block.id.startsWith('exam:');
}

/** Spaced blocks before each upcoming exam, around classes and other blocks; nothing is stored. */
export function planExams(
  now: Date,
  exams: readonly ExamPlanInput[],
  events: ExamClasses,
  kept: readonly UnitBlock[],
  preferences: Partial<ExamPreferences> = {},
): StudyBlock[] {
  const prefs = { ...EXAM_PREFERENCES, ...preferences };
  const earliest = minutesOfText(prefs.earliest);
  const latest = Math.min(LAST_MINUTE, minutesOfText(prefs.latest));
  const perDate = new Map<string, number>();
  for (const { block } of kept) if (isExamBlock(block)) perDate.set(block.date, (perDate.get(block.date) ?? 0) + 1);
  const planned: StudyBlock[] = [];
  const tomorrow = addDays(startOfDay(now), 1);

  const upcoming = exams
    .filter((e): e is ExamPlanInput & { at: Date } => e.at !== null && e.at.getTime() > now.getTime())
    .sort((x, y) => x.at.getTime() - y.at.getTime() || x.unit.localeCompare(y.unit) || x.id.localeCompare(y.id));

  for (const exam of upcoming) {
    const days = sessionDays(exam.at, now, sessionCount(exam.weight));
    const sessions = sessionContents(days.length, exam.weeks);
    let allowed = tomorrow;
    days.forEach((sessionDay, index) => {
      const session = sessions[index];
      const length = index === days.length - 1 ? prefs.paperMinutes : prefs.minutes;
      for (let back = 0; back <= 3; back += 1) {
        const day = addDays(sessionDay, -back);
        if (daysBetween(allowed, day) < 0) break;
        const key = dateKey(day);
        if ((perDate.get(key) ?? 0) >= prefs.perDay) continue;
        const busy = eventSpans(day, events);
        for (const b of [...kept.map((k) => k.block), ...planned]) {
          if (b.date !== key) continue;
          const span = blockSpan(b);
          if (span) busy.push([span.start, span.end]);
        }
        const widened = busy.map(([a, b]): [number, number] => [a - prefs.breakMinutes, b + prefs.breakMinutes]);
        const gaps = freeGaps(earliest, latest, widened);
        let start: number | null = null;
        for (const text of PREFERRED_STARTS) {
          const s = minutesOfText(text);
          if (gaps.some(([a, b]) => s >= a && s + length <= b)) {
            start = s;
            break;
          }
        }
        if (start === null) {
          const gap = gaps.find(([a, b]) => quarterUp(a) + length <= b);
          if (gap) start = quarterUp(gap[0]);
        }
        if (start === null) continue;
        const before = daysBetween(day, exam.at);
        const why =
          (before === 1 ? `The day before ${exam.unit} ${exam.name}` : `${before} days before ${exam.unit} ${exam.name}`) +
          (exam.dated ? '' : ', planned to the start of exams');
        planned.push({
          id: `exam:${exam.id}:${key}`,
          unit: exam.unit,
          assessmentId: exam.id,
          source: 'exam',
          date: key,
          start: clockOf(start),
          end: clockOf(start + length),
          title: session.title,
          kind: session.kind,
          week: session.weeks.length === 1 ? session.weeks[0] : null,
          why,
        });
        perDate.set(key, (perDate.get(key) ?? 0) + 1);
        allowed = addDays(day, 1);
        return;
      }
    });
  }
  return planned.sort((a, b) => a.date.localeCompare(b.date) || a.start.localeCompare(b.start) || (a.unit ?? '').localeCompare(b.unit ?? ''));
}

/**
 * Puts a plan on the calendar: later blocks of these exams are replaced,
 * today's and past ones stay, skips are remembered. False when it did not
 * land; then neither the blocks nor the skipped list changed.
 */
export function applyExamPlan(assessmentIds: readonly string[], blocks: readonly StudyBlock[], now: Date, skip: readonly string[]): boolean {
  const ids = new Set(assessmentIds);
  const mine = (id: string) => {
    const exam = examIdOf(id);
    return exam !== null && ids.has(exam);
  };
  const skippedBefore = storedText(SKIPPED_KEY);
  const skipped = [...readSkipped()].filter((id) => !mine(id));
  if (!writeSkipped([...skipped, ...skip.filter(mine)])) return false;

  const today = dateKey(now);
  const map = readBlockMap();
  for (const unit of Object.keys(map)) {
    map[unit] = map[unit].filter((b) => !(mine(b.id) && b.date > today));
  }
  for (const block of blocks) {
    if (!ids.has(block.assessmentId) || !block.unit) continue;
    const { unit, ...stored } = block;
    map[unit] = [...(map[unit] ?? []).filter((b) => b.id !== block.id), stored];
  }
  if (writeAllBlocks(map)) return true;
  // The skipped list before took this room already: putting it back lands.
  storeText(SKIPPED_KEY, skippedBefore);
  return false;
}

/** Puts a plan on the calendar (as `applyExamPlan`) once the disk has room for it; false when nothing changed. */
export function keepExamPlan(assessmentIds: readonly string[], blocks: readonly StudyBlock[], now: Date, skip: readonly string[]): Promise<boolean> {
  const more = JSON.stringify(blocks).length + JSON.stringify(skip).length;
  return withRoom(storedLength(BLOCKS_KEY) + storedLength(SKIPPED_KEY) + more, () => applyExamPlan(assessmentIds, blocks, now, skip));
}

// ---------------------------------------------------------------- texts

/** "in 40 min", "in 5 h", "in 3 days", "2 h ago", "4 days ago". */
export function timeUntil(now: Date, at: Date): string {
  const ms = at.getTime() - now.getTime();
  const hours = ms / 3_600_000;
  if (ms < 0) {
    const ago = -hours;
    return ago < 24 ? `${Math.round(ago)} h ago` : `${Math.round(ago / 24)} days ago`;
  }
  if (hours < 1) return `in ${Math.max(1, Math.round(ms / 60_000))} min`;
  if (hours < 48) return `in ${Math.round(hours)} h`;
  return `in ${Math.round(hours / 24)} days`;
}

/** The exam's date line. */
export function examDateLine(exam: Pick<Exam, 'at' | 'dated'>, now: Date): string {
  if (!exam.at) return 'Date not out yet';
  if (exam.dated) return `${dateLabel(exam.at, now)}, ${timeLabel(exam.at)} · ${relativeDays(now, exam.at)}`;
  return `Date not out yet · planned to ${dateLabel(exam.at, now)}`;
}

/** The plan as a Markdown list under a heading. */
export function planMarkdown(title: string, items: readonly UnitBlock[]): string {
  const lines = [`# ${title}`, ''];
  for (const { unit, block } of items) lines.push(`- ${block.date} ${block.start} to ${block.end}: ${unit} ${block.title}. ${block.why}.`);
  lines.push('');
  return lines.join('\n');
}

/** "1 hour", "4.5 hours". */
export function totalHours(minutes: number): string {
  const hours = Math.round((minutes / 60) * 10) / 10;
  return `${hours} ${hours === 1 ? 'hour' : 'hours'}`;
}
