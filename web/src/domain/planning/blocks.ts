// Study blocks: planned stretches of study for one assessment on one day, kept
// per unit in local storage, and the planner that fits new ones into the free
// time of the coming days around classes and the blocks already kept. All
// dates and clock times are the machine's local time.
import { classesIn, type ClassSource } from '@/domain/calendars/classes';
import { assessmentKind } from '@/domain/calendars/kinds';
import { addDays, dateKey, daysBetween, minutesOfText, startOfDay, teachingWeek } from '@/domain/semester';
import { storeText, storedText, withRoom } from '@/platform/shell/keep';

export type BlockKind = 'review' | 'notes' | 'practice';

export interface StudyBlock {
  id: string;
  /** Carried by planner output; in the store the unit is the key. */
  unit?: string;
  assessmentId: string;
  date: string;
  start: string;
  end: string;
  title: string;
  why: string;
  week: number | null;
  kind: BlockKind;
  source?: 'exam' | 'week';
}

export interface UnitBlock {
  unit: string;
  block: StudyBlock;
}

export const BLOCKS_KEY = 'tessel-study-blocks';
export const SKIPPED_KEY = 'tessel-exam-plan-skipped';

/** Midnight at the end of a day, as minutes after its start. */
export const DAY_END = 24 * 60;
/** The latest a planned block may end: "24:00" is not a clock time other readers accept. */
export const LAST_MINUTE = DAY_END - 1;

// ---------------------------------------------------------------- clock texts

const pad = (n: number) => String(n).padStart(2, '0');

/** "HH:MM" of minutes after midnight; 1440 reads "24:00", the end of the day. */
export function clockOf(minutes: number): string {
  return `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;
}

/** Minutes after midnight of a kept block's clock text; null when it does not read. */
export function clockMinutes(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const value = Number(m[1]) * 60 + Number(m[2]);
  return Number(m[2]) < 60 && value <= DAY_END ? value : null;
}

/**
 * A block's span in minutes after its day's midnight. An end before the start
 * (a block written by hand or by an older version across midnight) is read as
 * the end of the day, so no total goes negative and no event ends before it starts.
 */
export function blockSpan(block: Pick<StudyBlock, 'start' | 'end'>): { start: number; end: number } | null {
  const start = clockMinutes(block.start);
  const end = clockMinutes(block.end);
  if (start === null || end === null) return null;
  return { start, end: end < start ? DAY_END : end };
}

/** Local midnight of a "YYYY-MM-DD" key; null when it is not one. */
export function dayOfKey(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return date.getDate() === Number(m[3]) ? date : null;
}

/** The local instant of a day key at minutes after midnight (wall-clock, so a daylight-saving day keeps its clock times). */
export function atMinutes(day: Date, minutes: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60);
}

// ---------------------------------------------------------------- store

type BlockMap = Record<string, StudyBlock[]>;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

/** Stores the value's JSON (undefined removes the key); false when the write did not land. */
export function writeJson(key: string, value: unknown): boolean {
  return storeText(key, value === undefined ? null : JSON.stringify(value));
}

/** The characters a key holds now, for the room a rewrite of it needs. */
export function storedLength(key: string): number {
  return key.length + (storedText(key)?.length ?? 0);
}

function isBlock(value: unknown): value is StudyBlock {
  return isRecord(value) && typeof value.id === 'string' && typeof value.date === 'string';
}

function readMap(): BlockMap {
  const value = readJson(BLOCKS_KEY);
  const out: BlockMap = {};
  if (!isRecord(value)) return out;
  for (const [unit, list] of Object.entries(value)) {
    if (Array.isArray(list)) out[unit] = list.filter(isBlock);
  }
  return out;
}

function byDateStart(a: StudyBlock, b: StudyBlock): number {
  return a.date.localeCompare(b.date) || String(a.start ?? '').localeCompare(String(b.start ?? ''));
}

/** The valid blocks of one unit, or of every unit, sorted by date then start. */
export function blocksOf(unit?: string): StudyBlock[] {
  const map = readMap();
  const lists = unit === undefined ? Object.values(map) : [map[unit] ?? []];
  return lists.flat().sort(byDateStart);
}

/** Every block with its unit, sorted by date, start, then unit. */
export function allBlocks(): UnitBlock[] {
  const map = readMap();
  const out: UnitBlock[] = [];
  for (const unit of Object.keys(map).sort()) for (const block of map[unit]) out.push({ unit, block });
  return out.sort((a, b) => byDateStart(a.block, b.block) || a.unit.localeCompare(b.unit));
}

function writeUnit(map: BlockMap, unit: string, list: StudyBlock[]): boolean {
  if (list.length === 0) delete map[unit];
  else map[unit] = list;
  return writeJson(BLOCKS_KEY, map);
}

/** Stores a block under its unit, replacing one with the same id; the unit's sorted list as it is stored. */
export function saveBlock(unit: string, block: StudyBlock): StudyBlock[] {
  saveBlocks([{ unit, block }]);
  return blocksOf(unit);
}

/** Stores blocks under their units, each replacing one with the same id, in one write; false when it did not land. */
export function saveBlocks(items: readonly UnitBlock[]): boolean {
  const map = readMap();
  for (const { unit, block } of items) {
    const { unit: _carried, ...stored } = block;
    map[unit] = [...(map[unit] ?? []).filter((b) => b.id !== block.id), stored];
  }
  return writeJson(BLOCKS_KEY, map);
}

/** Stores blocks (as `saveBlocks`) once the disk has room for them; false when nothing was stored. */
export function keepBlocks(items: readonly UnitBlock[]): Promise<boolean> {
  return withRoom(storedLength(BLOCKS_KEY) + JSON.stringify(items).length, () => saveBlocks(items));
}

/**
 * Removes a block; an exam-plan block is also remembered as skipped, so a
 * recomputed plan leaves it out. False when the removal did not land; then
 * neither the blocks nor the skipped list changed.
 */
export function removeBlock(unit: string, id: string): boolean {
  const map = readMap();
  const list = (map[unit] ?? []).filter((b) => b.id !== id);
  const skippedBefore = storedText(SKIPPED_KEY);
  if (examIdOf(id) !== null && !addSkipped([id])) return false;
  if (writeUnit(map, unit, list)) return true;
  // The list before takes no more room than it did: putting it back lands.
  storeText(SKIPPED_KEY, skippedBefore);
  return false;
}

/** Removes a block (as `removeBlock`) once the disk has room for the rewrite; false when nothing changed. */
export function keepBlockRemoved(unit: string, id: string): Promise<boolean> {
  return withRoom(storedLength(BLOCKS_KEY) + storedLength(SKIPPED_KEY) + id.length, () => removeBlock(unit, id));
}

/** Replaces the whole store; units left without blocks disappear. False when the write did not land. */
export function writeAllBlocks(map: BlockMap): boolean {
  const out: BlockMap = {};
  for (const [unit, list] of Object.entries(map)) if (list.length > 0) out[unit] = list;
  return writeJson(BLOCKS_KEY, out);
}

export function readBlockMap(): BlockMap {
  return readMap();
}

/** The sum of end − start over blocks whose times read. */
export function totalMinutes(blocks: ReadonlyArray<Pick<StudyBlock, 'start' | 'end'>>): number {
  let sum = 0;
  for (const block of blocks) {
    const span = blockSpan(block);
    if (span) sum += span.end - span.start;
  }
  return sum;
}

// ---------------------------------------------------------------- skipped exam-plan blocks

/** The assessment id of an exam-plan block id "exam:ASSESSMENT:YYYY-MM-DD"; null for any other id. */
export function examIdOf(id: string): string | null {
  const m = /^exam:(.+):(\d{4}-\d{2}-\d{2})$/.exec(id);
  return m ? m[1] : null;
}

export function readSkipped(): Set<string> {
  const value = readJson(SKIPPED_KEY);
  return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
}

/** Stores the skipped list; false when the write did not land. */
export function writeSkipped(ids: Iterable<string>): boolean {
  const list = [...new Set(ids)].sort();
  return writeJson(SKIPPED_KEY, list.length > 0 ? list : undefined);
}

export function addSkipped(ids: readonly string[]): boolean {
  const set = readSkipped();
  for (const id of ids) set.add(id);
  return writeSkipped(set);
}

// ---------------------------------------------------------------- planner

export interface PlannerPreferences {
  earliest: string;
  latest: string;
  minMinutes: number;
  maxMinutes: number;
  breakMinutes: number;
  perDay: number;
  days: number;
}

export const DEFAULT_PREFERENCES: PlannerPreferences = {
  earliest: '08:00',
  latest: '22:00',
  minMinutes: 50,
  maxMinutes: 90,
  breakMinutes: 30,
  perDay: 3,
  days: 7,
};

export interface PlanEvent {
  start: string;
  end: string;
  allDay?: boolean;
}

export interface PlanAssessment {
  id: string;
  unit: string;
  name: string;
  due: string | null;
  weight: number | null;
  status: string;
  kind?: string;
  group?: string;
}

export interface PlanInput {
  now: Date;
  from?: Date;
  events: ClassSource<PlanEvent>;
  kept: readonly UnitBlock[];
  assessments: readonly PlanAssessment[];
  preferences?: Partial<PlannerPreferences>;
}

const quarterUp = (minutes: number) => Math.ceil(minutes / 15) * 15;

/** 4 blocks from 30 %, 3 from 15 %, 2 from 5 %, else 1; no weight counts as 10 %. */
export function blocksNeeded(weight: number | null): number {
  const w = weight ?? 10;
  if (w >= 30) return 4;
  if (w >= 15) return 3;
  if (w >= 5) return 2;
  return 1;
}

/** Weight (10 when missing) over the days until due, the days never below half a day. */
export function urgencyScore(weight: number | null, due: Date, now: Date): number {
  const days = Math.max(0.5, (due.getTime() - now.getTime()) / 86_400_000);
  return (weight ?? 10) / days;
}

/** A wall-clock minute of an instant on a day: 0 before the day, 1440 after it. */
function minuteOn(day: Date, next: Date, time: Date): number {
  if (time.getTime() <= day.getTime()) return 0;
  if (time.getTime() >= next.getTime()) return DAY_END;
  return time.getHours() * 60 + time.getMinutes() + Math.round(time.getSeconds() / 60);
}

/** Busy stretches of a day, merged where they overlap or touch. */
export function mergeSpans(spans: Array<[number, number]>): Array<[number, number]> {
  const sorted = spans.filter(([a, b]) => b > a).sort((x, y) => x[0] - y[0]);
  const out: Array<[number, number]> = [];
  for (const [a, b] of sorted) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

/** The timed events of a day as minute spans, clipped to the day. */
export function eventSpans(day: Date, events: ClassSource<PlanEvent>): Array<[number, number]> {
  const next = addDays(day, 1);
  const out: Array<[number, number]> = [];
  for (const event of classesIn(events, day.getTime(), next.getTime())) {
    if (event.allDay) continue;
    const start = new Date(event.start);
    const end = new Date(event.end);
    if (Number.isNaN(start.getTime()) || Number.isNaN(end.getTime())) continue;
    if (end.getTime() <= day.getTime() || start.getTime() >= next.getTime()) continue;
    out.push([minuteOn(day, next, start), minuteOn(day, next, end)]);
  }
  return out;
}

/** Free stretches between from and to outside the busy spans. */
export function freeGaps(from: number, to: number, busy: Array<[number, number]>): Array<[number, number]> {
  const gaps: Array<[number, number]> = [];
  let cursor = from;
  for (const [a, b] of mergeSpans(busy)) {
    if (b <= cursor) continue;
    if (a >= to) break;
    if (a > cursor) gaps.push([cursor, Math.min(a, to)]);
    cursor = Math.max(cursor, b);
  }
  if (cursor < to) gaps.push([cursor, to]);
  return gaps;
}

function dueWords(due: Date, now: Date): string {
  const days = daysBetween(now, due);
  if (days <= 0) return 'today';
  if (days === 1) return 'tomorrow';
  return `in ${days} days`;
}

function weekOf(day: Date): number | null {
  const week = teachingWeek(day);
  return typeof week === 'number' ? week : null;
}

/** New blocks for the free time of the coming days; nothing is stored. */
export function plan(input: PlanInput): StudyBlock[] {
  const prefs: PlannerPreferences = { ...DEFAULT_PREFERENCES, ...(input.preferences ?? {}) };
  const now = input.now;
  const earliest = minutesOfText(prefs.earliest);
  // A "latest" past midnight would let a block end before it starts: the day ends with the day.
  const latest = Math.min(LAST_MINUTE, minutesOfText(prefs.latest));
  if (!(latest - earliest >= prefs.minMinutes) || prefs.perDay < 1) return [];

  const today = startOfDay(now);
  let first = startOfDay(input.from ?? now);
  let days = prefs.days;
  const skipped = daysBetween(first, today);
  if (skipped > 0) {
    first = today;
    days -= skipped;
  }
  if (days <= 0) return [];

  const candidates = input.assessments
    .filter((a) => a.status !== 'submitted' && a.status !== 'marked')
    .flatMap((a) => {
      const due = a.due ? new Date(a.due) : null;
      if (!due || Number.isNaN(due.getTime()) || due.getTime() <= now.getTime()) return [];
      const kind = assessmentKind({ kind: a.kind ?? null, name: a.name, group: a.group ?? null });
      return [{ a, due, kind, score: urgencyScore(a.weight, due, now), need: blocksNeeded(a.weight) }];
    })
    .sort(
      (x, y) =>
        y.score - x.score || x.due.getTime() - y.due.getTime() || x.a.unit.localeCompare(y.a.unit) || x.a.id.localeCompare(y.a.id),
    );
  if (candidates.length === 0) return [];

  const placed: StudyBlock[] = [];
  for (let i = 0; i < days && candidates.some((c) => c.need > 0); i += 1) {
    const day = addDays(first, i);
    const key = dateKey(day);
    const busy = eventSpans(day, input.events);
    for (const { block } of input.kept) {
      if (block.date !== key) continue;
      const span = blockSpan(block);
      if (span) busy.push([span.start, span.end]);
    }
    let dayStart = earliest;
    if (i === 0 && daysBetween(today, day) === 0) dayStart = Math.max(earliest, quarterUp(now.getHours() * 60 + now.getMinutes() + (now.getSeconds() > 0 || now.getMilliseconds() > 0 ? 1 : 0)));
    const usedToday = new Set<string>();
    let count = 0;
    dayLoop: for (const [gapStart, gapEnd] of freeGaps(dayStart, latest, busy)) {
      let start = quarterUp(gapStart);
      while (count < prefs.perDay && gapEnd - start >= prefs.minMinutes) {
        const room = Math.min(prefs.maxMinutes, gapEnd - start);
        const at = atMinutes(day, start);
        let chosen: (typeof candidates)[number] | null = null;
        let length = 0;
        for (const c of candidates) {
          if (c.need <= 0 || usedToday.has(c.a.id)) continue;
          const untilDue = Math.floor((c.due.getTime() - at.getTime()) / 60_000);
          const len = Math.floor(Math.min(room, untilDue) / 5) * 5;
          if (len >= prefs.minMinutes) {
            chosen = c;
            length = len;
            break;
          }
        }
        if (!chosen) break dayLoop;
        const { a, kind } = chosen;
        const review = kind === 'exam' || kind === 'quiz';
        const why = `Due ${dueWords(chosen.due, now)}${a.weight !== null && a.weight !== undefined ? `, worth ${a.weight}%` : ''}`;
        placed.push({
          id: `${a.unit}-${key}-${clockOf(start).replace(':', '')}`,
          unit: a.unit,
          assessmentId: a.id,
          date: key,
          start: clockOf(start),
          end: clockOf(start + length),
          title: `${review ? 'Revise' : 'Prep'} ${a.name}`,
          why,
          week: weekOf(day),
          kind: review ? 'review' : 'notes',
        });
        chosen.need -= 1;
        usedToday.add(a.id);
        count += 1;
        start = quarterUp(start + length + prefs.breakMinutes);
      }
    }
  }
  return placed;
}
