// The what-changed digest: after each Canvas sync, what Canvas shows now is
// compared with what it showed at the previous sync, and a short list of
// released marks, moved due dates, new files and new announcements is kept.
// A released mark stays held ("New mark") until the student opens it, so it
// is left out of averages until then. The state lives in local storage and is
// shared by every page through a small subscribable store.
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';
import { dateLabel } from '@/domain/semester';
import { LONG_WEEKDAYS, SHORT_WEEKDAYS, calendarDaysBetween, clockTime } from '@/ui/dates';
import { currentAverage, type ProjectionAssessment } from './marks';

export const DIGEST_KEY = 'tessel-digest';
/** Items kept at most. */
export const DIGEST_CAP = 60;
/** Due times closer than this are the same time. */
export const SAME_DUE_MS = 60_000;

export type MarkValue = number | string;

export interface SnapshotAssessment {
  unit: string;
  name: string;
  due: string | null;
  mark: MarkValue | null;
}

export interface DigestSnapshot {
  v: 1;
  at: string;
  assessments: Record<string, SnapshotAssessment>;
  files: Record<string, Record<string, { title: string }>>;
  announcements: Record<string, Record<string, { title: string; at: string | null }>>;
}

export type ItemKind = 'mark' | 'moved' | 'file' | 'announcement';
export const KIND_ORDER: readonly ItemKind[] = ['mark', 'moved', 'file', 'announcement'];

export interface DigestItem {
  id: string;
  kind: ItemKind;
  unit: string;
  title: string;
  at: string;
  assessmentId?: string;
  mark?: MarkValue;
  from?: string | null;
  to?: string | null;
}

export interface DigestState {
  v: 1;
  baseline: DigestSnapshot | null;
  items: DigestItem[];
  since: string | null;
  revealed: string[];
}

export const EMPTY_DIGEST: DigestState = Object.freeze({ v: 1, baseline: null, items: [], since: null, revealed: [] }) as DigestState;

// ---------------------------------------------------------------- values

/** A finite number, or a non-blank text trimmed; anything else is no mark. */
export function markValue(value: unknown): MarkValue | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string') return value.trim() === '' ? null : value.trim();
  return null;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const timeOf = (iso: string | null | undefined): number => (iso ? Date.parse(iso) : Number.NaN);

/** Equal, or both readable and under a minute apart. */
export function sameDue(a: string | null | undefined, b: string | null | undefined): boolean {
  if ((a ?? null) === (b ?? null)) return true;
  const ta = timeOf(a);
  const tb = timeOf(b);
  return !Number.isNaN(ta) && !Number.isNaN(tb) && Math.abs(ta - tb) < SAME_DUE_MS;
}

// ---------------------------------------------------------------- reading the stored state

function readMap<T>(value: unknown, entry: (v: Record<string, unknown>) => T | null): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isRecord(value)) return out;
  for (const [key, v] of Object.entries(value)) {
    if (!isRecord(v)) continue;
    const e = entry(v);
    if (e !== null) out[key] = e;
  }
  return out;
}

function readNested<T>(value: unknown, entry: (v: Record<string, unknown>) => T | null): Record<string, Record<string, T>> {
  const out: Record<string, Record<string, T>> = {};
  if (!isRecord(value)) return out;
  for (const [unit, inner] of Object.entries(value)) out[unit] = readMap(inner, entry);
  return out;
}

function readSnapshot(value: unknown): DigestSnapshot | null {
  if (!isRecord(value) || value.v !== 1 || typeof value.at !== 'string') return null;
  return {
    v: 1,
    at: value.at,
    assessments: readMap(value.assessments, (a) =>
      typeof a.unit === 'string' && typeof a.name === 'string' ? { unit: a.unit, name: a.name, due: textOrNull(a.due), mark: markValue(a.mark) } : null,
    ),
    files: readNested(value.files, (f) => (typeof f.title === 'string' ? { title: f.title } : null)),
    announcements: readNested(value.announcements, (a) => (typeof a.title === 'string' ? { title: a.title, at: textOrNull(a.at) } : null)),
  };
}

function readItem(value: unknown): DigestItem | null {
  if (!isRecord(value)) return null;
  const { id, kind, unit, title, at } = value;
  if (typeof id !== 'string' || !KIND_ORDER.includes(kind as ItemKind) || typeof unit !== 'string' || typeof title !== 'string' || typeof at !== 'string') return null;
  const item: DigestItem = { id, kind: kind as ItemKind, unit, title, at };
  if (typeof value.assessmentId === 'string') item.assessmentId = value.assessmentId;
  const mark = markValue(value.mark);
  if (mark !== null) item.mark = mark;
  if (kind === 'moved') {
    item.from = textOrNull(value.from);
    item.to = textOrNull(value.to);
  }
  return item;
}

/** The stored state; a missing, unreadable or wrong-version value reads as the empty state. */
export function parseDigest(raw: string | null): DigestState {
  if (raw === null) return EMPTY_DIGEST;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return EMPTY_DIGEST;
  }
  if (!isRecord(value) || value.v !== 1) return EMPTY_DIGEST;
  const items = Array.isArray(value.items) ? value.items.map(readItem).filter((i): i is DigestItem => i !== null).slice(0, DIGEST_CAP) : [];
  return {
    v: 1,
    baseline: readSnapshot(value.baseline),
    items,
    since: textOrNull(value.since),
    revealed: Array.isArray(value.revealed) ? value.revealed.filter((r): r is string => typeof r === 'string') : [],
  };
}

// ---------------------------------------------------------------- snapshots and changes

export interface SnapshotAssessmentInput {
  id: string;
  unit: string;
  name: string;
  due?: string | null;
  mark?: unknown;
  manual?: boolean;
}

export interface SnapshotInput {
  at: string;
  assessments: readonly SnapshotAssessmentInput[];
  /** Ids of assessments whose mark the student typed. */
  typed: ReadonlySet<string>;
  /** Unit code → file id → title, for the units read this time. */
  files: Readonly<Record<string, Readonly<Record<string, string>>>>;
  /** Unit code → the announcements read this time. */
  announcements: Readonly<Record<string, ReadonlyArray<{ title: string; at: string | null }>>>;
  previous: DigestSnapshot | null;
}

export function announcementKey(a: { title: string; at: string | null }): string {
  return `${a.at ?? ''}|${a.title}`;
}

export function makeSnapshot(input: SnapshotInput): DigestSnapshot {
  const assessments: Record<string, SnapshotAssessment> = {};
  for (const a of input.assessments) {
    if (a.manual) continue;
    // A typed mark never counts as released: the baseline keeps what Canvas had before.
    const mark = input.typed.has(a.id) ? (input.previous?.assessments[a.id]?.mark ?? null) : markValue(a.mark);
    assessments[a.id] = { unit: a.unit, name: a.name, due: a.due ?? null, mark };
  }
  const files: DigestSnapshot['files'] = { ...(input.previous?.files ?? {}) };
  for (const [unit, list] of Object.entries(input.files)) {
    files[unit] = Object.fromEntries(Object.entries(list).map(([id, title]) => [id, { title }]));
  }
  const announcements: DigestSnapshot['announcements'] = { ...(input.previous?.announcements ?? {}) };
  for (const [unit, list] of Object.entries(input.announcements)) {
    announcements[unit] = Object.fromEntries(list.map((a) => [announcementKey(a), { title: a.title, at: a.at }]));
  }
  return { v: 1, at: input.at, assessments, files, announcements };
}

export function digestChanges(baseline: DigestSnapshot | null, next: DigestSnapshot): DigestItem[] {
  if (!baseline) return [];
  const items: DigestItem[] = [];
  for (const [id, now] of Object.entries(next.assessments)) {
    if (!Object.hasOwn(baseline.assessments, id)) continue;
    const before = baseline.assessments[id];
    if (before.mark === null && now.mark !== null) {
      items.push({ id: `mark:${id}`, kind: 'mark', unit: now.unit, title: now.name, at: next.at, assessmentId: id, mark: now.mark });
    }
    if (!sameDue(before.due, now.due)) {
      items.push({ id: `moved:${id}`, kind: 'moved', unit: now.unit, title: now.name, at: next.at, assessmentId: id, from: before.due, to: now.due });
    }
  }
  for (const [unit, files] of Object.entries(next.files)) {
    const old = Object.hasOwn(baseline.files, unit) ? baseline.files[unit] : null;
    if (!old) continue;
    for (const [fileId, file] of Object.entries(files)) {
      if (!Object.hasOwn(old, fileId)) items.push({ id: `file:${unit}:${fileId}`, kind: 'file', unit, title: file.title, at: next.at });
    }
  }
  for (const [unit, posts] of Object.entries(next.announcements)) {
    const old = Object.hasOwn(baseline.announcements, unit) ? baseline.announcements[unit] : null;
    if (!old) continue;
    for (const [key, post] of Object.entries(posts)) {
      if (!Object.hasOwn(old, key)) {
        const at = post.at && !Number.isNaN(Date.parse(post.at)) ? post.at : next.at;
        items.push({ id: `ann:${unit}:${key}`, kind: 'announcement', unit, title: post.title, at });
      }
    }
  }
  return items;
}

function itemOrder(a: DigestItem, b: DigestItem): number {
  const kind = KIND_ORDER.indexOf(a.kind) - KIND_ORDER.indexOf(b.kind);
  if (kind !== 0) return kind;
  const time = (timeOf(b.at) || 0) - (timeOf(a.at) || 0);
  if (time !== 0 && !Number.isNaN(time)) return time;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function updateDigest(state: DigestState, next: DigestSnapshot): DigestState {
  const byId = new Map(state.items.map((i) => [i.id, i]));
  for (const change of digestChanges(state.baseline, next)) {
    const existing = byId.get(change.id);
    if (change.kind === 'moved' && existing?.kind === 'moved') {
      const from = existing.from ?? null;
      // Moved and moved back: nothing changed after all.
      if (sameDue(from, change.to)) byId.delete(change.id);
      else byId.set(change.id, { ...change, from });
    } else {
      byId.set(change.id, change);
    }
  }
  const newest = [...byId.values()].sort((a, b) => (timeOf(b.at) || 0) - (timeOf(a.at) || 0)).slice(0, DIGEST_CAP);
  const items = newest.sort(itemOrder);
  const since = items.length === 0 ? null : state.items.length > 0 && state.since ? state.since : (state.baseline?.at ?? next.at);
  const ids = new Set(items.map((i) => i.id));
  return { v: 1, baseline: next, items, since, revealed: state.revealed.filter((id) => ids.has(id)) };
}

// ---------------------------------------------------------------- held marks

export function heldMarks(
  state: DigestState,
  assessments: ReadonlyArray<{ id: string; mark?: unknown; manual?: boolean }>,
  typed: ReadonlySet<string>,
): Set<string> {
  const held = new Set<string>();
  const revealed = new Set(state.revealed);
  for (const item of state.items) if (item.kind === 'mark' && item.assessmentId && !revealed.has(item.id)) held.add(item.assessmentId);
  const baseline = state.baseline;
  if (baseline) {
    for (const a of assessments) {
      if (a.manual || typed.has(a.id) || !Object.hasOwn(baseline.assessments, a.id)) continue;
      if (baseline.assessments[a.id].mark === null && markValue(a.mark) !== null) held.add(a.id);
    }
  }
  return held;
}

export function withHeldHidden<A extends { id: string; mark?: unknown }>(assessments: readonly A[], held: ReadonlySet<string>): A[] {
  if (held.size === 0) return [...assessments];
  return assessments.map((a) => (held.has(a.id) ? { ...a, mark: null } : a));
}

/** Units whose score is the current average of their assessments without the held marks. */
export function unitsWithHeldHidden<U extends { code: string; score: number | null }>(
  units: readonly U[],
  assessments: ReadonlyArray<ProjectionAssessment & { unit: string }>,
  held: ReadonlySet<string>,
): U[] {
  if (held.size === 0) return [...units];
  const visible = withHeldHidden(assessments, held);
  return units.map((u) => {
    if (!assessments.some((a) => a.unit === u.code && held.has(a.id))) return u;
    return { ...u, score: currentAverage(visible.filter((a) => a.unit === u.code)) };
  });
}

// ---------------------------------------------------------------- changes by the student

export function markAllSeen(state: DigestState): DigestState {
  if (state.items.length === 0 && state.since === null && state.revealed.length === 0) return state;
  return { ...state, items: [], since: null, revealed: [] };
}

export function revealItem(state: DigestState, itemId: string): DigestState {
  const item = state.items.find((i) => i.id === itemId);
  if (!item || item.kind !== 'mark' || state.revealed.includes(itemId)) return state;
  return { ...state, revealed: [...state.revealed, itemId] };
}

export function revealAssessmentItems(state: DigestState, assessmentId: string): DigestState {
  const ids = state.items.filter((i) => i.kind === 'mark' && i.assessmentId === assessmentId && !state.revealed.includes(i.id)).map((i) => i.id);
  return ids.length === 0 ? state : { ...state, revealed: [...state.revealed, ...ids] };
}

// ---------------------------------------------------------------- texts

export function digestTitle(since: string | null, now: Date): string {
  const t = timeOf(since);
  if (Number.isNaN(t)) return 'What changed';
  const date = new Date(t);
  const days = calendarDaysBetween(date, now);
  if (days <= 0) return 'What changed today';
  if (days === 1) return 'What changed since yesterday';
  if (days <= 6) return `What changed since ${LONG_WEEKDAYS[date.getDay()]}`;
  return `What changed since ${dateLabel(date, now)}`;
}

export function itemTimeLabel(at: string, now: Date): string {
  const t = timeOf(at);
  if (Number.isNaN(t)) return '';
  const date = new Date(t);
  const days = calendarDaysBetween(date, now);
  if (days <= 0) return clockTime(date);
  if (days === 1) return 'Yesterday';
  if (days <= 6) return SHORT_WEEKDAYS[date.getDay()];
  return dateLabel(date, now);
}

export type DigestEntry = { type: 'item'; item: DigestItem } | { type: 'files'; unit: string; items: DigestItem[] };

/** Three or more new files of one unit show as one group, at the place of the first. */
export function groupItems(items: readonly DigestItem[]): DigestEntry[] {
  const fileCount = new Map<string, number>();
  for (const i of items) if (i.kind === 'file') fileCount.set(i.unit, (fileCount.get(i.unit) ?? 0) + 1);
  const groups = new Map<string, DigestItem[]>();
  const out: DigestEntry[] = [];
  for (const item of items) {
    if (item.kind === 'file' && (fileCount.get(item.unit) ?? 0) >= 3) {
      const group = groups.get(item.unit);
      if (group) group.push(item);
      else {
        const list = [item];
        groups.set(item.unit, list);
        out.push({ type: 'files', unit: item.unit, items: list });
      }
    } else out.push({ type: 'item', item });
  }
  return out;
}

// ---------------------------------------------------------------- the shared store

let cached: DigestState | null = null;
let listening = false;
// Once anyone has followed the digest, other windows' changes keep clearing
// the cache for good: readers that do not follow it read it too.
const changes = whileWatched(createChanges(), () => {
  if (!listening) {
    listening = true;
    onStorageKey(DIGEST_KEY, () => {
      cached = null;
      bump(changes);
    });
  }
  return () => {};
});

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readDigest(): DigestState {
  if (cached) return cached;
  let raw: string | null = null;
  try {
    raw = storage()?.getItem(DIGEST_KEY) ?? null;
  } catch {
    raw = null;
  }
  cached = parseDigest(raw);
  return cached;
}

export function writeDigest(state: DigestState): void {
  if (state === cached) return;
  cached = state;
  try {
    storage()?.setItem(DIGEST_KEY, JSON.stringify(state));
  } catch {
    // A full store keeps the digest for this page only.
  }
  bump(changes);
}

export function subscribeDigest(fn: () => void): () => void {
  return changes.subscribe(() => fn());
}

/** Forgets the cached state (tests, and after local storage was replaced). */
export function resetDigestCache(): void {
  cached = null;
}

export function useDigest(): DigestState {
  return useStore(changes, readDigest);
}

export function markAllDigestSeen(): void {
  writeDigest(markAllSeen(readDigest()));
}

export function reveal(itemId: string): void {
  writeDigest(revealItem(readDigest(), itemId));
}

export function revealAssessment(assessmentId: string): void {
  writeDigest(revealAssessmentItems(readDigest(), assessmentId));
}
