// Coverage: each teaching week of a unit crossed with what the student has
// done in the notes folder (their own notes, a tutorial attempt and its
// review, flashcards, wrong answers, weeks flagged for revision), scored,
// summarised and turned into ranked gaps and one next action. Nothing here
// is stored; files the assistant wrote never count as the student's work.
import { useEffect, useRef, useState } from 'react';
import { splitFrontMatter } from '@/domain/notes/frontmatter';
import { withFallback } from '@/domain/notes/layout';
import { getIndex } from '@/domain/notes/vaultIndex';
import type { ModuleTree } from '@/domain/canvas/materials';
import { dayKey } from './dates';
import { isDue, type DeckEntry } from './schedule';
import { sessionPath, type SessionFile } from './sessions';
import { legacyCards } from './studySets';
import type { LegacyCard, Schedule, SessionKind } from './types';

export const FULL_NOTES_WORDS = 120;
export const SEVERITY = { notes: 40, tutorial: 25, practice: 20, flagged: 15, cards: 10 } as const;

export interface NoteFacts {
  path: string;
  unit: string;
  kind: SessionKind;
  week: number;
  file: SessionFile;
  words: number;
  ai: boolean;
  flagged: boolean;
  headings: string[];
}

export interface WeekItem {
  title: string;
  type: string;
  tutorial: boolean;
}

export interface CardsOfWeek {
  total: number;
  due: number;
  wrong: number;
}

export type WeekStatus = 'covered' | 'thin' | 'missing';

export interface WeekRecord {
  week: number;
  label: string;
  items: WeekItem[];
  lectureItems: WeekItem[];
  tutorialItems: WeekItem[];
  ownWords: number;
  aiFiles: number;
  attempt: boolean;
  review: boolean;
  flagged: boolean;
  cards: number;
  cardsDue: number;
  wrong: number;
  score: number;
  status: WeekStatus;
  missing: string[];
}

export interface UnitSummary {
  weeks: number;
  covered: number;
  thin: number;
  missing: number;
  percent: number;
  cardsDue: number;
  worst: WeekRecord | null;
}

export type GapKind = 'notes' | 'tutorial' | 'practice' | 'flagged' | 'cards';

export interface Gap {
  week: number;
  label: string;
  kind: GapKind;
  detail: string;
  severity: number;
}

export type NextAction = { kind: 'cards'; label: string } | { kind: 'week'; label: string; week: number } | null;

const weekLabel = (week: number) => `Week ${String(week).padStart(2, '0')}`;

// ---------------------------------------------------------------- note facts

const FLAG_LINE = /^\s*(?:revise|exam_revision)\s*:\s*(?:true|yes)\s*$/im;
const AI_LINE = /^\s*generated_by\s*:\s*["']?tessel-ai["']?\s*$/im;
const REVISE_TAG = /(?:^|\s)#revise(?![\p{L}\p{N}_])/u;

/** What one session note tells about the week; null for anything that is not a session note. */
export function noteFacts(path: string, text: string): NoteFacts | null {
  const rel = path.replace(/^\/+/, '');
  const session = sessionPath(rel);
  if (!session || session.file === 'cards') return null;
  const { inner, body, block } = splitFrontMatter(text.replace(/\r\n?/g, '\n'));
  const front = block ? inner : '';
  const headings: string[] = [];
  for (const line of body.split('\n')) {
    if (headings.length >= 12) break;
    const m = /^#{1,3}[ \t]+(.*)$/.exec(line);
    if (m && m[1].trim()) headings.push(m[1].trim());
  }
  return {
    path: rel,
    ...session,
    words: body.split(/\s+/).filter(Boolean).length,
    ai: AI_LINE.test(front),
    flagged: FLAG_LINE.test(front) || REVISE_TAG.test(body),
    headings,
  };
}

// ---------------------------------------------------------------- Canvas items

const TUTORIAL_TITLE = /tutorial|workshop|practical|problem\s+set|exercise|questions?/i;

export function weekItems(tree: ModuleTree | null): Map<number, WeekItem[]> {
  const out = new Map<number, WeekItem[]>();
  for (const module of tree?.modules ?? []) {
    if (module.week === null) continue;
    const list = out.get(module.week) ?? [];
    for (const item of module.items) {
      if (item.type === 'SubHeader') continue;
      list.push({ title: item.title, type: item.type, tutorial: TUTORIAL_TITLE.test(item.title) });
    }
    out.set(module.week, list);
  }
  return out;
}

// ---------------------------------------------------------------- cards

export interface CoverageCard {
  unit: string;
  week: number;
  kind: SessionKind;
  schedule: Schedule;
}

/** Per week: total cards, cards due on the day, cards last graded below 3. */
export function cardsByWeek(cards: ReadonlyArray<{ week: number; schedule: Schedule }>, today: string): Map<number, CardsOfWeek> {
  const out = new Map<number, CardsOfWeek>();
  for (const card of cards) {
    const week = out.get(card.week) ?? { total: 0, due: 0, wrong: 0 };
    week.total += 1;
    if (isDue(card.schedule, today)) week.due += 1;
    if (card.schedule.lastGrade !== undefined && card.schedule.lastGrade < 3) week.wrong += 1;
    out.set(card.week, week);
  }
  return out;
}

export function deckToCoverageCards(deck: readonly DeckEntry[]): CoverageCard[] {
  return deck.flatMap((e): CoverageCard[] => {
    if (e.week === null || !e.set.unit) return [];
    return [{ unit: e.set.unit, week: e.week, kind: /tutorial/i.test(e.set.path ?? '') ? 'tutorial' : 'lecture', schedule: e.schedule }];
  });
}

// ---------------------------------------------------------------- weeks

export function weekRecords(
  tree: ModuleTree | null,
  notes: readonly NoteFacts[],
  cards: ReadonlyMap<number, CardsOfWeek>,
  wrongByWeek: ReadonlyMap<number, number> = new Map(),
): WeekRecord[] {
  const items = weekItems(tree);
  const weeks = new Set<number>([...items.keys(), ...notes.map((n) => n.week)]);
  return [...weeks]
    .sort((a, b) => a - b)
    .map((week) => {
      const all = items.get(week) ?? [];
      const ofWeek = notes.filter((n) => n.week === week);
      const own = ofWeek.filter((n) => !n.ai);
      const ownWords = own.filter((n) => n.kind === 'lecture' && (n.file === 'notes' || n.file === 'other')).reduce((s, n) => s + n.words, 0);
      const c = cards.get(week) ?? { total: 0, due: 0, wrong: 0 };
      const record: WeekRecord = {
        week,
        label: weekLabel(week),
        items: all,
        lectureItems: all.filter((i) => !i.tutorial),
        tutorialItems: all.filter((i) => i.tutorial),
        ownWords,
        aiFiles: ofWeek.filter((n) => n.ai).length,
        attempt: own.some((n) => n.file === 'attempt' && n.words > 0),
        review: own.some((n) => n.file === 'review' && n.words > 0),
        flagged: ofWeek.some((n) => n.flagged),
        cards: c.total,
        cardsDue: c.due,
        wrong: c.wrong + (wrongByWeek.get(week) ?? 0),
        score: 0,
        status: 'missing',
        missing: [],
      };
      return scored(record);
    });
}

function scored(w: WeekRecord): WeekRecord {
  w.score = (w.ownWords >= FULL_NOTES_WORDS ? 2 : w.ownWords > 0 ? 1 : 0) + (w.attempt ? 1 : 0) + (w.cards > 0 ? 1 : 0);
  w.status = w.score >= 3 ? 'covered' : w.score >= 1 ? 'thin' : 'missing';
  const missing: string[] = [];
  if (w.ownWords === 0) missing.push('No notes of your own');
  else if (w.ownWords < FULL_NOTES_WORDS) missing.push(`Notes are ${w.ownWords} words`);
  if (!w.attempt && w.tutorialItems.length > 0) missing.push('Tutorial not attempted');
  if (w.attempt && !w.review) missing.push('No review of the attempt');
  if (w.cards === 0) missing.push('No flashcards');
  if (w.wrong > 0) missing.push(`${w.wrong} answered wrong`);
  if (w.flagged) missing.push('Flagged for revision');
  w.missing = missing;
  return w;
}

export function summarise(weeks: readonly WeekRecord[]): UnitSummary {
  const count = (status: WeekStatus) => weeks.filter((w) => w.status === status).length;
  const covered = count('covered');
  const thin = count('thin');
  const worst = [...weeks].sort((a, b) => a.score - b.score || a.week - b.week).find((w) => w.status !== 'covered') ?? null;
  return {
    weeks: weeks.length,
    covered,
    thin,
    missing: count('missing'),
    percent: weeks.length ? Math.round(((covered + thin / 2) / weeks.length) * 100) : 0,
    cardsDue: weeks.reduce((s, w) => s + w.cardsDue, 0),
    worst,
  };
}

export function gaps(weeks: readonly WeekRecord[]): Gap[] {
  const out: Gap[] = [];
  for (const w of weeks) {
    const gap = (kind: GapKind, detail: string, severity: number) => out.push({ week: w.week, label: w.label, kind, detail, severity });
    if (w.ownWords === 0) {
      gap('notes', w.items.length ? `${w.items.length} items on Canvas, nothing written` : 'Nothing written', SEVERITY.notes + 10);
    } else if (w.ownWords < FULL_NOTES_WORDS) {
      gap('notes', `Notes are ${w.ownWords} words`, SEVERITY.notes);
    }
    const tutorials = w.tutorialItems.length;
    if (!w.attempt && tutorials > 0) gap('tutorial', `${tutorials} tutorial ${tutorials === 1 ? 'item' : 'items'}, no attempt`, SEVERITY.tutorial);
    if (w.flagged) gap('flagged', 'Flagged for revision in your review', SEVERITY.flagged);
    if (w.wrong > 0) gap('practice', `${w.wrong} answered wrong`, SEVERITY.practice + Math.min(w.wrong, 10));
    if (w.cards === 0 && w.ownWords > 0) gap('cards', 'No flashcards yet', SEVERITY.cards);
  }
  // A stable sort keeps each week's gaps in the order above.
  return out.sort((a, b) => b.severity - a.severity || a.week - b.week);
}

export function nextAction(cardsDue: number, ranked: readonly Gap[]): NextAction {
  if (cardsDue > 0) return { kind: 'cards', label: cardsDue === 1 ? 'Review 1 card' : `Review ${cardsDue} cards` };
  const first = ranked[0];
  if (first) return { kind: 'week', label: `Open week ${first.week}`, week: first.week };
  return null;
}

// ---------------------------------------------------------------- unit coverage

export interface UnitCoverage {
  unit: string;
  materials: ModuleTree | null;
  notes: NoteFacts[];
  cards: LegacyCard[];
  weeks: WeekRecord[];
  summary: UnitSummary;
}

export interface CoverageSources {
  moduleTree(unit: string): Promise<ModuleTree>;
}

const canvasSources: CoverageSources = {
  moduleTree: async (unit) => (await import('@/domain/canvas/materials')).moduleTree(unit),
};

async function unitNotes(unit: string): Promise<NoteFacts[]> {
  const index = await withFallback(() => getIndex(), null);
  if (!index) return [];
  const out: NoteFacts[] = [];
  for (const note of index.notes.values()) {
    const facts = noteFacts(note.path, note.text);
    if (facts && facts.unit === unit) out.push(facts);
  }
  return out;
}

export async function unitCoverage(unit: string, day: Date, sources: CoverageSources = canvasSources): Promise<UnitCoverage> {
  const code = unit.toUpperCase();
  const today = dayKey(day);
  const [materials, notes, cards] = await Promise.all([
    sources.moduleTree(code).catch(() => null),
    unitNotes(code),
    legacyCards(code, today),
  ]);
  const weeks = weekRecords(materials, notes, cardsByWeek(cards, today));
  return { unit: code, materials, notes, cards, weeks, summary: summarise(weeks) };
}

export interface CoverageState {
  byUnit: Record<string, UnitCoverage>;
  loading: boolean;
  error: string | null;
  reload(): void;
}

/** Every unit's coverage for a day; a load that finishes after a newer one started is ignored. */
export function useCoverage(units: readonly string[], day: Date, sources: CoverageSources = canvasSources): CoverageState {
  const [state, setState] = useState<Omit<CoverageState, 'reload'>>({ byUnit: {}, loading: true, error: null });
  const [counter, setCounter] = useState(0);
  const latest = useRef(0);
  const unitKey = units.join('\n');
  const today = dayKey(day);
  useEffect(() => {
    const run = ++latest.current;
    setState((s) => ({ ...s, loading: true }));
    const codes = unitKey ? unitKey.split('\n') : [];
    Promise.all(codes.map((code) => unitCoverage(code, day, sources)))
      .then((list) => {
        if (run !== latest.current) return;
        const byUnit: Record<string, UnitCoverage> = {};
        for (const c of list) byUnit[c.unit] = c;
        setState({ byUnit, loading: false, error: null });
      })
      .catch((error: unknown) => {
        if (run !== latest.current) return;
        const message = error instanceof Error && error.message ? error.message : 'Could not read your notes';
        setState((s) => ({ ...s, loading: false, error: message }));
      });
    // `day` is read through `today`; `sources` is fixed for a page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [unitKey, today, counter]);
  return { ...state, reload: () => setCounter((n) => n + 1) };
}
