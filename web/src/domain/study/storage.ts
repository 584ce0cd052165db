// The store's local-storage values: JSON under "tessel-" keys, a missing or
// unreadable value reading as the default. A write that does not land is
// reported to the caller, which keeps what it had and tells the student.
import { readTimetable, type Timetable } from '@/domain/calendars/timetable';
import { roomFor, storeText, NOT_SAVED } from '@/platform/shell/keep';
import { STATUSES, type AssessmentStatus, type ManualDeadline, type PastResult } from './records';

export const KEYS = {
  status: 'tessel-status',
  timetable: 'tessel-timetable',
  manual: 'tessel-manual',
  marks: 'tessel-marks',
  past: 'tessel-past',
} as const;

function raw(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

/** What the student reads when a change could not be kept. */
export { NOT_SAVED };

/**
 * Stores what the student changed, once the disk is known to have room for
 * it. `change` works out the new value from what is stored; it runs again
 * after the room check, so changes made in quick succession all land.
 * Resolves to the value stored, or null when nothing was (the stored value
 * is then still the old one).
 */
export async function keepKey<T>(key: string, change: () => T): Promise<T | null> {
  const estimate = JSON.stringify(change() ?? null).length + key.length;
  if (!(await roomFor(estimate))) return null;
  const value = change();
  return writeKey(key, value) ? value : null;
}

/** Stores the value's JSON (null removes the key); false when the write did not land. */
export function writeKey(key: string, value: unknown): boolean {
  return storeText(key, value === null || value === undefined ? null : JSON.stringify(value));
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function readStatusOverrides(): Record<string, AssessmentStatus> {
  const value = raw(KEYS.status);
  const out: Record<string, AssessmentStatus> = {};
  if (!isRecord(value)) return out;
  for (const [id, status] of Object.entries(value)) {
    if (STATUSES.includes(status as AssessmentStatus)) out[id] = status as AssessmentStatus;
  }
  return out;
}

export function readMarks(): Record<string, number> {
  const value = raw(KEYS.marks);
  const out: Record<string, number> = {};
  if (!isRecord(value)) return out;
  for (const [id, mark] of Object.entries(value)) {
    const n = num(mark);
    if (n !== null && n >= 0 && n <= 100) out[id] = n;
  }
  return out;
}

export function readManual(): ManualDeadline[] {
  const value = raw(KEYS.manual);
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).flatMap((m): ManualDeadline[] => {
    if (typeof m.id !== 'string' || typeof m.unit !== 'string' || typeof m.name !== 'string') return [];
    const out: ManualDeadline = { id: m.id, unit: m.unit, name: m.name, weight: num(m.weight), due: typeof m.due === 'string' && m.due !== '' ? m.due : null };
    if (typeof m.kind === 'string') out.kind = m.kind;
    if (typeof m.note === 'string') out.note = m.note;
    return [out];
  });
}

export function readPast(): PastResult[] {
  const value = raw(KEYS.past);
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).flatMap((p): PastResult[] => {
    const mark = num(p.mark);
    if (typeof p.id !== 'string' || typeof p.code !== 'string' || mark === null) return [];
    return [{ id: p.id, code: p.code, name: text(p.name), mark, credit: num(p.credit) ?? 0, term: text(p.term), source: text(p.source) }];
  });
}

/** The timetable an older version kept in local storage; null when there is none. */
export function readStoredTimetable(): Timetable | null {
  return readTimetable(raw(KEYS.timetable));
}

/** True when local storage still holds a timetable value, readable or not. */
export function hasStoredTimetable(): boolean {
  try {
    return localStorage.getItem(KEYS.timetable) !== null;
  } catch {
    return false;
  }
}
