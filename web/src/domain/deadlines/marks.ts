// Marks: grade bands, a unit's projection and "what you need" answers, the
// credit-weighted averages across the semester and the degree (the WAM), the
// what-if sums and the reader of pasted past results. Everything here is pure.
import { delimitedRows } from '@/domain/documents/delimited';
import { assessmentKind, weightSums, weightTotals } from '@/domain/calendars/kinds';

export type Band = 'HD' | 'D' | 'CR' | 'P' | 'F';

export const BAND_NAMES: Record<Band, string> = {
  HD: 'High Distinction',
  D: 'Distinction',
  CR: 'Credit',
  P: 'Pass',
  F: 'Fail',
};

/** The floors "what you need" is worked out against, lowest first. */
export const BAND_FLOORS: ReadonlyArray<{ band: Exclude<Band, 'F'>; floor: number }> = [
  { band: 'P', floor: 50 },
  { band: 'CR', floor: 65 },
  { band: 'D', floor: 75 },
  { band: 'HD', floor: 85 },
];

/** Sums of weights and marks drift by a few ulps; a need that is a whole number must stay one. */
export const TOLERANCE = 1e-9;

/** Credit points each current unit counts for. */
export const CURRENT_UNIT_CREDIT = 6;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const round1 = (v: number) => Math.round(v * 10) / 10;

export function band(mark: number): Band {
  if (mark >= 85) return 'HD';
  if (mark >= 75) return 'D';
  if (mark >= 65) return 'CR';
  if (mark >= 50) return 'P';
  return 'F';
}

export function bandName(b: Band): string {
  return BAND_NAMES[b];
}

/** The band above, or null for HD. */
export function nextBand(b: Band): { band: Band; floor: number } | null {
  const order: Band[] = ['F', 'P', 'CR', 'D', 'HD'];
  const next = order[order.indexOf(b) + 1];
  if (!next) return null;
  return { band: next, floor: BAND_FLOORS.find((f) => f.band === next)!.floor };
}

// ---------------------------------------------------------------- unit projection

export interface ProjectionAssessment {
  id: string;
  name: string;
  weight?: number | null;
  mark?: number | string | null;
  kind?: string | null;
  group?: string | null;
  due?: string | null;
  final?: boolean;
  /** Flagged as a hurdle without a stated percentage. */
  hurdle?: boolean;
}

export type NeedState = 'needed' | 'secured' | 'missed' | 'out-of-reach';

export interface Need {
  band: Exclude<Band, 'F'>;
  floor: number;
  need: number | null;
  state: NeedState;
}

export interface Hurdle {
  assessment: ProjectionAssessment;
  min: number;
  mark: number | null;
  state: 'pending' | 'met' | 'missed';
}

export interface UnitProjection {
  totalW: number;
  markedW: number;
  remainingW: number;
  /** Percentage points of the unit already earned. */
  banked: number;
  current: number | null;
  solveFor: ProjectionAssessment | null;
  solveW: number;
  otherW: number;
  expect: number;
  projected: number | null;
  needs: Need[];
  hurdles: Hurdle[];
  unweighted: ProjectionAssessment[];
}

export interface ProjectionOptions {
  expect?: number | null;
  /** Assessment id → hurdle percentage. */
  hurdles?: Readonly<Record<string, number>>;
}

function dueTime(a: ProjectionAssessment): number {
  const t = a.due ? Date.parse(a.due) : Number.NaN;
  return Number.isNaN(t) ? Number.POSITIVE_INFINITY : t;
}

function hurdleOf(a: ProjectionAssessment, hurdles: Readonly<Record<string, number>>): number | null {
  const stored = Object.hasOwn(hurdles, a.id) ? hurdles[a.id] : undefined;
  if (finite(stored)) return Math.min(100, Math.max(0, stored));
  return a.hurdle ? 50 : null;
}

export function unitProjection(assessments: readonly ProjectionAssessment[], options: ProjectionOptions = {}): UnitProjection {
  const hurdles = options.hurdles ?? {};
  const weighted = assessments.filter((a) => finite(a.weight) && a.weight > 0);
  const unweighted = assessments.filter((a) => !(finite(a.weight) && a.weight > 0));

  // The weights follow the one rule the units page reads too.
  const sums = weightTotals(weighted);
  const { totalW, markedW, remainingW, rawBanked } = sums;
  const current = markedW > 0 ? rawBanked / markedW : null;
  const scale = markedW + remainingW;

  const exams = weighted
    .filter((a) => !finite(a.mark) && assessmentKind({ kind: a.kind, final: a.final, group: a.group, name: a.name }) === 'exam')
    .sort((x, y) => (y.weight as number) - (x.weight as number) || dueTime(x) - dueTime(y));
  const solveFor = exams[0] ?? null;
  const solveW = solveFor ? (solveFor.weight as number) : remainingW;
  const otherW = remainingW - solveW;

  let expect = finite(options.expect) ? options.expect : current !== null ? Math.round(current) : 70;
  expect = finite(expect) ? Math.min(100, Math.max(0, expect)) : 70;
  const projected = totalW > 0 ? (rawBanked + expect * remainingW) / scale : null;

  const solveHurdle = solveFor ? hurdleOf(solveFor, hurdles) : null;
  const needs: Need[] = BAND_FLOORS.map(({ band: b, floor }) => {
    if (totalW === 0) return { band: b, floor, need: null, state: 'out-of-reach' };
    if (solveW <= TOLERANCE) {
      const reached = current !== null && current >= floor - TOLERANCE;
      return { band: b, floor, need: null, state: reached ? 'secured' : 'missed' };
    }
    let need = (floor * scale - rawBanked - expect * otherW) / solveW;
    if (solveHurdle !== null) need = Math.max(need, solveHurdle);
    if (need > 100 + TOLERANCE) return { band: b, floor, need: null, state: 'out-of-reach' };
    if (need <= TOLERANCE) return { band: b, floor, need: null, state: 'secured' };
    return { band: b, floor, need: Math.min(100, Math.ceil(need - TOLERANCE)), state: 'needed' };
  });

  const hurdleList: Hurdle[] = [];
  for (const a of assessments) {
    const min = hurdleOf(a, hurdles);
    if (min === null) continue;
    const mark = finite(a.mark) ? a.mark : null;
    hurdleList.push({ assessment: a, min, mark, state: mark === null ? 'pending' : mark >= min ? 'met' : 'missed' });
  }

  return {
    totalW: round1(totalW),
    markedW: round1(markedW),
    remainingW: round1(remainingW),
    banked: round1(rawBanked / 100),
    current,
    solveFor,
    solveW,
    otherW,
    expect,
    projected,
    needs,
    hurdles: hurdleList,
    unweighted,
  };
}

/** The average of a unit's marked, weighted work; null when nothing weighted is marked. */
export function currentAverage(assessments: readonly ProjectionAssessment[]): number | null {
  return unitProjection(assessments).current;
}

/** Among the needed bands, the first at or above the projected band (P without a projection); else the first needed one. */
export function bandToShow(projection: UnitProjection): Need | null {
  const order: Band[] = ['F', 'P', 'CR', 'D', 'HD'];
  const reference = order.indexOf(projection.projected === null ? 'P' : band(projection.projected));
  const needed = projection.needs.filter((n) => n.state === 'needed');
  return needed.find((n) => order.indexOf(n.band) >= reference) ?? needed[0] ?? null;
}

function targetText(projection: UnitProjection): string {
  const s = projection.solveFor;
  if (!s) return 'across what is left';
  const name = s.name.trim().toLowerCase();
  return name === 'final exam' || name === 'final examination' ? 'on the final exam' : `on ${s.name}`;
}

/** The sentence under a band's need; null when the unit has no weights. */
export function needSentence(projection: UnitProjection, need: Need): string | null {
  if (projection.totalW === 0) return null;
  const name = BAND_NAMES[need.band];
  const target = targetText(projection);
  switch (need.state) {
    case 'needed':
      return `You need ${need.need} ${target} for a ${name}.`;
    case 'secured':
      if (projection.remainingW > 0) return `A ${name} is secured, whatever happens ${projection.solveFor ? target : 'on what is left'}.`;
      return `A ${name} is secured.`;
    case 'out-of-reach':
      return `A ${name} is out of reach: it would take more than 100 ${target}.`;
    case 'missed':
      return `Everything is marked, and the unit finished below a ${name}.`;
  }
}

// ---------------------------------------------------------------- averages

export interface CreditAverage {
  value: number;
  units: number;
  credit: number;
}

export function creditWeightedAverage(entries: ReadonlyArray<{ mark: unknown; credit: unknown }>): CreditAverage | null {
  let sum = 0;
  let credit = 0;
  let units = 0;
  for (const e of entries) {
    if (!finite(e.mark) || !finite(e.credit) || e.credit <= 0) continue;
    sum += e.mark * e.credit;
    credit += e.credit;
    units += 1;
  }
  return credit > 0 ? { value: sum / credit, units, credit } : null;
}

export interface PastLike {
  code: string;
  name?: string;
  mark: number;
  credit: number;
  term: string;
}

export function semesterAverage(units: ReadonlyArray<{ score: number | null }>): CreditAverage | null {
  return creditWeightedAverage(units.map((u) => ({ mark: u.score, credit: CURRENT_UNIT_CREDIT })));
}

export function degreeWam(past: readonly PastLike[], units: ReadonlyArray<{ score: number | null }>): CreditAverage | null {
  return creditWeightedAverage([...past, ...units.map((u) => ({ mark: u.score, credit: CURRENT_UNIT_CREDIT }))]);
}

export function finishedWam(past: readonly PastLike[]): CreditAverage | null {
  return creditWeightedAverage(past);
}

/** Past results by term, in the order each term first appears. */
export function wamByTerm<T extends PastLike>(past: readonly T[]): Array<{ term: string; results: T[]; wam: CreditAverage | null }> {
  const groups = new Map<string, T[]>();
  for (const p of past) {
    const list = groups.get(p.term);
    if (list) list.push(p);
    else groups.set(p.term, [p]);
  }
  return [...groups].map(([term, results]) => ({ term, results, wam: creditWeightedAverage(results) }));
}

// ---------------------------------------------------------------- what if

export interface WhatIfRow {
  code: string;
  score: number | null;
  banked: number;
  markedW: number;
  remainingW: number;
  /** The sum of the listed weights, for the line that says when it is not 100. */
  totalW?: number;
}

export function whatIfRows(
  units: ReadonlyArray<{ code: string; score: number | null }>,
  assessments: ReadonlyArray<{ unit: string; weight?: number | null; mark?: number | string | null }>,
): WhatIfRow[] {
  return units.map((u) => {
    const sums = weightSums(
      assessments.map((a) => ({ unit: a.unit, weight: a.weight ?? null, mark: a.mark ?? null })),
      u.code,
    );
    return { code: u.code, score: u.score, banked: sums.banked, markedW: sums.markedW, remainingW: sums.remainingW, totalW: sums.totalW };
  });
}

export function expectedOf(row: WhatIfRow, chosen: Readonly<Record<string, number>>): number {
  const pick = Object.hasOwn(chosen, row.code) ? chosen[row.code] : undefined;
  if (finite(pick)) return pick;
  if (finite(row.score)) return Math.round(row.score);
  return 75;
}

/** Each unit's projected mark out of 100: banked, and the expected mark on the weight still open. */
export function whatIfProjection(
  rows: readonly WhatIfRow[],
  chosen: Readonly<Record<string, number>> = {},
): { units: Array<{ code: string; expected: number; projected: number }>; average: number | null } {
  const units = rows.map((r) => {
    const expected = expectedOf(r, chosen);
    return { code: r.code, expected, projected: r.banked + (expected * r.remainingW) / 100 };
  });
  const average = units.length > 0 ? units.reduce((s, u) => s + u.projected, 0) / units.length : null;
  return { units, average };
}

/** The average needed on the unmarked rest for a target average; null when nothing remains. */
export function neededAverage(target: number, rows: readonly WhatIfRow[]): number | null {
  const remaining = rows.reduce((s, r) => s + r.remainingW, 0);
  if (remaining <= 0) return null;
  const banked = rows.reduce((s, r) => s + r.banked, 0);
  return (target * rows.length - banked) / (remaining / 100);
}

// ---------------------------------------------------------------- past results parser

export interface ParsedResult {
  code: string;
  name: string;
  mark: number;
  credit: number;
  term: string;
}

export interface PastParse {
  rows: ParsedResult[];
  skipped: Array<{ line: string; why: string }>;
}

const UNIT_CODE = /\b[A-Z]{4}\d{4}\b/;
const NUMBER = /\d+(?:\.\d+)?/;

/** One comma-separated line; a doubled double quote inside quotes is one. */
export function csvCells(line: string): string[] {
  const [cells] = delimitedRows(line, { looseQuotes: true });
  return (cells ?? ['']).map((c) => c.trim());
}

type Field = 'code' | 'mark' | 'credit' | 'term' | 'name';
const HEADER_WORDS: Array<[Field, (cell: string) => boolean]> = [
  ['code', (c) => /\b(?:unit code|subject code|code)\b/i.test(c) || /^(?:unit|subject)$/i.test(c)],
  ['mark', (c) => /\b(?:mark|result|score|final)\b/i.test(c)],
  ['credit', (c) => /\b(?:credit|cp|point|points)\b/i.test(c)],
  ['term', (c) => /\b(?:term|semester|session|period|year)\b/i.test(c)],
  ['name', (c) => /\b(?:name|title|description)\b/i.test(c)],
];

function headerOf(cells: readonly string[]): Partial<Record<Field, number>> | null {
  // A line naming a unit is a result, whatever words its other cells hold.
  if (cells.some((c) => UNIT_CODE.test(c))) return null;
  const taken = new Set<number>();
  const columns: Partial<Record<Field, number>> = {};
  for (const [field, matches] of HEADER_WORDS) {
    const index = cells.findIndex((c, i) => !taken.has(i) && matches(c));
    if (index >= 0) {
      columns[field] = index;
      taken.add(index);
    }
  }
  if (columns.mark !== undefined || (columns.code !== undefined && cells.length >= 2)) return columns;
  return null;
}

function firstNumber(text: string | undefined): number | null {
  const m = text === undefined ? null : NUMBER.exec(text);
  return m ? Number(m[0]) : null;
}

const isPlainNumber = (c: string) => /^\d+(?:\.\d+)?$/.test(c);

export function parsePastResults(text: string, defaultTerm = 'Imported'): PastParse {
  const lines = text.split(/\r\n|\r|\n/).map((l) => l.trim()).filter((l) => l !== '');
  const tabs = lines.some((l) => l.includes('\t'));
  const split = (l: string) => (tabs ? l.split('\t').map((c) => c.trim()) : csvCells(l));
  const rows: ParsedResult[] = [];
  const skipped: PastParse['skipped'] = [];
  let header: Partial<Record<Field, number>> | null = null;
  for (const line of lines) {
    const cells = split(line);
    if (!header) {
      header = headerOf(cells);
      if (header) continue;
    }
    const cell = (field: Field) => (header && header[field] !== undefined ? cells[header[field]!] : undefined);
    const codeSource = header && header.code !== undefined ? (cell('code') ?? '') : line;
    const found = UNIT_CODE.exec(codeSource);
    if (!found) {
      if (/\d/.test(line)) skipped.push({ line, why: 'No unit code in it' });
      continue;
    }
    const code = found[0].toUpperCase();
    let mark: number | null = null;
    if (header && header.mark !== undefined) {
      const n = firstNumber(cell('mark'));
      if (n !== null && n >= 0 && n <= 100) mark = n;
    } else {
      for (let i = cells.length - 1; i >= 0; i--) {
        if (cells[i].toUpperCase().includes(code)) continue;
        const n = firstNumber(cells[i]);
        if (n !== null && n >= 0 && n <= 100) {
          mark = n;
          break;
        }
      }
    }
    if (mark === null) {
      skipped.push({ line, why: `No mark between 0 and 100 for ${code}` });
      continue;
    }
    const creditRead = firstNumber(cell('credit'));
    const credit = creditRead !== null && creditRead > 0 && creditRead <= 48 ? creditRead : 6;
    const termCell = cell('term')?.trim();
    const term = termCell ? termCell : defaultTerm;
    let name = cell('name')?.trim() ?? '';
    if (name === '') {
      const candidates = cells.filter((c) => c.toUpperCase() !== code && !isPlainNumber(c));
      const longest = candidates.reduce((best, c) => (c.length > best.length ? c : best), '');
      name = longest.replace(new RegExp(`\\b${code}\\b`, 'gi'), '').trim();
    }
    rows.push({ code, name: name || code, mark, credit, term });
  }
  return { rows, skipped };
}
