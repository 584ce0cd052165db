// The review schedule: SM-2 steps, card keys, the review store kept in local
// storage, the deck assembled from study sets and legacy cards, the queue and
// the small estimates around it. Study-set files never hold review state, so
// the student can edit them freely.
import { isRecord, parseJson } from '@/domain/notes/json';
import { addDayCount, daysFrom } from './dates';
import type { LegacyCard, Schedule, StudySet } from './types';
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';
import { roomFor, storeText } from '@/platform/shell/keep';

export const STORE_KEY = 'tessel-revise-sr';

export const GRADES = { again: 1, hard: 3, good: 4, easy: 5 } as const;

export function newSchedule(today: string): Schedule {
  return { due: today, interval: 0, ease: 2.5, reps: 0, lapses: 0 };
}

const round2 = (n: number) => Math.round(n * 100) / 100;

/** One SM-2 review of the schedule with a grade from 0 to 5. */
export function step(s: Schedule, grade: number, today: string): Schedule {
  if (grade < 3) {
    return { due: addDayCount(today, 1), interval: 1, ease: Math.max(1.3, round2(s.ease - 0.2)), reps: 0, lapses: s.lapses + 1, lastGrade: grade };
  }
  const reps = s.reps + 1;
  const interval = reps === 1 ? 1 : reps === 2 ? 6 : Math.max(1, Math.round(s.interval * s.ease));
  const a = 5 - grade;
  const ease = Math.max(1.3, round2(s.ease + (0.1 - a * (0.08 + a * 0.02))));
  return { due: addDayCount(today, interval), interval, ease, reps, lapses: s.lapses, lastGrade: grade };
}

export const isDue = (s: Schedule, today: string): boolean => s.due <= today;

export const daysOverdue = (s: Schedule, today: string): number => Math.max(0, daysFrom(s.due, today));

const isFresh = (s: Schedule) => s.reps === 0 && s.lapses === 0 && s.interval === 0 && s.lastGrade === undefined;

// ---------------------------------------------------------------- keys

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

function hex8(n: number): string {
  return (n >>> 0).toString(16).padStart(8, '0');
}

/** The card key: the unit and question, so renaming the file keeps the card's history. */
export function cardKey(unit: string | null | undefined, front: string): string {
  const text = `${(unit ?? '').toUpperCase()}\n${collapse(front).toLowerCase()}`;
  let fnv = 2166136261;
  let djb = 5381;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    fnv = Math.imul(fnv ^ c, 16777619) >>> 0;
    djb = (Math.imul(djb, 33) + c) >>> 0;
  }
  return `c:${hex8(fnv)}${hex8(djb)}`;
}

/** The older key of a study-set card: its path and question. */
export function legacyKey(path: string, front: string): string {
  return `${path}#${collapse(front).toLowerCase().slice(0, 160)}`;
}

// ---------------------------------------------------------------- store

export type ReviewStore = Record<string, Schedule>;

function scheduleOf(value: unknown): Schedule | null {
  if (!isRecord(value)) return null;
  const { due, interval, ease, reps, lapses, lastGrade } = value;
  if (typeof due !== 'string' || typeof interval !== 'number' || typeof ease !== 'number') return null;
  if (!Number.isFinite(interval) || !Number.isFinite(ease)) return null;
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
  const out: Schedule = { due, interval, ease, reps: count(reps), lapses: count(lapses) };
  if (typeof lastGrade === 'number' && Number.isInteger(lastGrade) && lastGrade >= 0 && lastGrade <= 5) out.lastGrade = lastGrade;
  return out;
}

/** The store in a stored text; anything unreadable reads as empty, entries of the wrong shape are left out. */
export function parseStore(text: string | null): ReviewStore {
  const out: ReviewStore = Object.create(null) as ReviewStore;
  if (text === null) return out;
  let value: unknown;
  try {
    value = parseJson(text);
  } catch {
    return out;
  }
  if (!isRecord(value)) return out;
  for (const [key, entry] of Object.entries(value)) {
    const schedule = scheduleOf(entry);
    if (schedule) out[key] = schedule;
  }
  return out;
}

let held: { raw: string | null; store: ReviewStore } | null = null;
// Another window's grades reach the followers only while someone follows.
const changes = whileWatched(createChanges(), () => onStorageKey(STORE_KEY, () => bump(changes)));

function storedText(): string | null {
  try {
    return localStorage.getItem(STORE_KEY);
  } catch {
    return null;
  }
}

/** The current store; the same object while the stored text is unchanged. */
export function readStore(): ReviewStore {
  const raw = storedText();
  if (!held || held.raw !== raw) held = { raw, store: parseStore(raw) };
  return held.store;
}

/**
 * Stores the review store; false when the write did not land. Then nothing
 * changes here either: a schedule held only in memory would look saved and
 * be gone on the next start, so the caller tells the student instead.
 */
export function writeStore(store: ReviewStore): boolean {
  const raw = JSON.stringify(store);
  // A full or unavailable store keeps the text before.
  if (!storeText(STORE_KEY, raw)) return false;
  held = { raw, store };
  bump(changes);
  return true;
}

/**
 * Changes the review store once the disk is known to have room for it:
 * `change` works from the store as it is after the check. False when nothing
 * was stored (no room, or the write did not land).
 */
export async function keepStore(change: (store: ReviewStore) => ReviewStore): Promise<boolean> {
  if (!(await roomFor(JSON.stringify(change(readStore())).length + STORE_KEY.length))) return false;
  return writeStore(change(readStore()));
}

export function subscribeStore(listener: () => void): () => void {
  return changes.subscribe(() => listener());
}

/** The review store, following writes here and in other windows. */
export function useReviewStore(): ReviewStore {
  return useStore(changes, readStore);
}

/** Grades one card and stores the result at once; null when it could not be stored. */
export function grade(key: string, value: number, today: string): Schedule | null {
  const store = readStore();
  const next = step(store[key] ?? newSchedule(today), value, today);
  return writeStore({ ...store, [key]: next }) ? next : null;
}

// ---------------------------------------------------------------- deck

export interface DeckEntry {
  key: string;
  legacyKey: string;
  card: { front: string; back: string };
  set: StudySet;
  schedule: Schedule;
  week: number | null;
  source: 'set' | 'cards';
}

/** The teaching week a set's file name gives ("week 4 …", "Week_04", "wk"-less), 1 to 13, or null. */
export function weekOfSetPath(path: string | null): number | null {
  if (!path) return null;
  const name = path.slice(path.lastIndexOf('/') + 1);
  const m = /^week[ _-]*0*(\d{1,2})(?!\d)/i.exec(name);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= 1 && n <= 13 ? n : null;
}

function legacySet(card: LegacyCard): StudySet {
  const week = String(card.week).padStart(2, '0');
  return {
    path: card.path,
    unit: card.unit,
    title: `Week ${week} ${card.kind} cards`,
    summary: '',
    cards: [],
    questions: [],
    ai: false,
    created: '',
    sources: [],
  };
}

const has = (store: ReviewStore, key: string) => Object.prototype.hasOwnProperty.call(store, key);

function assemble(sets: readonly StudySet[], store: ReviewStore, today: string, legacy: readonly LegacyCard[]) {
  const all: Array<DeckEntry & { pending: boolean }> = [];
  for (const set of sets) {
    if (!set.path) continue;
    const week = weekOfSetPath(set.path);
    for (const card of set.cards) {
      const key = cardKey(set.unit, card.front);
      const old = legacyKey(set.path, card.front);
      const known = has(store, key) ? store[key] : has(store, old) ? store[old] : undefined;
      all.push({
        key,
        legacyKey: old,
        card: { front: card.front, back: card.back },
        set,
        schedule: known ?? newSchedule(today),
        week,
        source: 'set',
        pending: set.ai && known === undefined,
      });
    }
  }
  for (const card of legacy) {
    const key = cardKey(card.unit, card.front);
    const known = has(store, key) ? store[key] : has(store, card.id) ? store[card.id] : undefined;
    all.push({
      key,
      legacyKey: card.id,
      card: { front: card.front, back: card.back },
      set: legacySet(card),
      schedule: known ?? (card.inline ? card.schedule : newSchedule(today)),
      week: card.week,
      source: 'cards',
      pending: false,
    });
  }
  const deck: DeckEntry[] = [];
  const inDeck = new Set<string>();
  for (const { pending, ...entry } of all) {
    if (pending || inDeck.has(entry.key)) continue;
    inDeck.add(entry.key);
    deck.push(entry);
  }
  const waiting: DeckEntry[] = [];
  const seen = new Set<string>();
  for (const { pending, ...entry } of all) {
    if (!pending || inDeck.has(entry.key) || seen.has(entry.key)) continue;
    seen.add(entry.key);
    waiting.push(entry);
  }
  return { deck, waiting };
}

/** The cards under review: every approved card once. */
export function buildDeck(sets: readonly StudySet[], store: ReviewStore, today: string, legacy: readonly LegacyCard[] = []): DeckEntry[] {
  return assemble(sets, store, today, legacy).deck;
}

/** Cards the assistant wrote that wait for the student's approval: neither queued nor counted. */
export function pendingCards(sets: readonly StudySet[], store: ReviewStore, today: string): DeckEntry[] {
  return assemble(sets, store, today, []).waiting;
}

/** Approving gives each key without a schedule a new one, due today; the same store when nothing changes. */
export function approve(store: ReviewStore, keys: readonly string[], today: string): ReviewStore {
  let out: ReviewStore | null = null;
  for (const key of keys) {
    if (has(out ?? store, key)) continue;
    out ??= { ...store };
    out[key] = newSchedule(today);
  }
  return out ?? store;
}

/** Moves schedules found under older keys or inline comments to the card key. */
export function migrate(store: ReviewStore, deck: readonly DeckEntry[]): { store: ReviewStore; changed: boolean } {
  let out: ReviewStore | null = null;
  for (const entry of deck) {
    if (has(out ?? store, entry.key) || isFresh(entry.schedule)) continue;
    out ??= { ...store };
    out[entry.key] = entry.schedule;
  }
  return { store: out ?? store, changed: out !== null };
}

function compareEntries(today: string) {
  return (a: DeckEntry, b: DeckEntry) =>
    daysOverdue(b.schedule, today) - daysOverdue(a.schedule, today) ||
    b.schedule.lapses - a.schedule.lapses ||
    (a.set.created < b.set.created ? -1 : a.set.created > b.set.created ? 1 : 0) ||
    (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
}

/** Due cards in review order: most overdue, most lapses, oldest set, then key. */
export function queueOf(deck: readonly DeckEntry[], today: string): DeckEntry[] {
  return deck.filter((e) => isDue(e.schedule, today)).sort(compareEntries(today));
}

export function queue(sets: readonly StudySet[], store: ReviewStore, today: string, legacy: readonly LegacyCard[] = []): DeckEntry[] {
  return queueOf(buildDeck(sets, store, today, legacy), today);
}

/**
 * The keys to drop when a set is deleted. A card whose question still lives
 * in another (approved) set keeps its schedule under the card key.
 */
export function keysToForget(set: StudySet, remaining: { sets: readonly StudySet[]; legacy: readonly LegacyCard[] }, today: string): string[] {
  const empty = Object.create(null) as ReviewStore;
  const still = new Set(buildDeck(remaining.sets, empty, today, remaining.legacy).map((e) => e.key));
  const out: string[] = [];
  const seen = new Set<string>();
  for (const entry of buildDeck([{ ...set, ai: false }], empty, today)) {
    if (seen.has(entry.key)) continue;
    seen.add(entry.key);
    if (!still.has(entry.key)) out.push(entry.key);
    out.push(entry.legacyKey);
  }
  return out;
}

/** The store without the given keys. */
export function forget(store: ReviewStore, keys: readonly string[]): ReviewStore {
  const out = { ...store };
  for (const key of keys) delete out[key];
  return out;
}

// ---------------------------------------------------------------- estimates and labels

function secondsFor(s: Schedule): number {
  if (s.reps === 0 && s.lapses === 0 && s.lastGrade === undefined) return 20;
  if (s.lastGrade !== undefined && s.lastGrade < 3) return 15;
  return 10;
}

export function minutesFor(entries: ReadonlyArray<{ schedule: Schedule }>): number {
  if (entries.length === 0) return 0;
  const seconds = entries.reduce((sum, e) => sum + secondsFor(e.schedule), 0);
  return Math.max(1, Math.round(seconds / 60));
}

export function minutesLabel(minutes: number): string {
  return minutes <= 1 ? 'about a minute' : `about ${minutes} min`;
}

export function dueText(s: Schedule, today: string): string {
  const over = daysOverdue(s, today);
  if (over > 0) return `Overdue by ${over} ${over === 1 ? 'day' : 'days'}`;
  if (isDue(s, today)) return 'Due today';
  return `Next on ${s.due}`;
}

export function nextIntervalLabel(s: Schedule, gradeValue: number, today: string): string {
  return `${step(s, gradeValue, today).interval} d`;
}

/** Entries counted by unit: most first, entries without a unit last, then by code. */
export function unitCounts(entries: readonly DeckEntry[]): Array<{ unit: string | null; count: number }> {
  const counts = new Map<string | null, number>();
  for (const e of entries) counts.set(e.set.unit, (counts.get(e.set.unit) ?? 0) + 1);
  return [...counts]
    .map(([unit, count]) => ({ unit, count }))
    .sort((a, b) => {
      if (b.count !== a.count) return b.count - a.count;
      if ((a.unit === null) !== (b.unit === null)) return a.unit === null ? 1 : -1;
      return (a.unit ?? '') < (b.unit ?? '') ? -1 : (a.unit ?? '') > (b.unit ?? '') ? 1 : 0;
    });
}

/** Due and total cards of one set on its own. */
export function setDueCounts(set: StudySet, store: ReviewStore, today: string): { due: number; total: number } {
  const deck = buildDeck([set], store, today);
  return { due: deck.filter((e) => isDue(e.schedule, today)).length, total: deck.length };
}
