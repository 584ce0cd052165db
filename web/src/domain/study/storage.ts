// The store's local-storage values: JSON under "tessel-" keys, a missing or
// unreadable value reading as the default, a failed write ignored.
import { readTimetable, type Timetable } from '@/domain/calendars/timetable';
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

/** Stores the value's JSON; null removes the key. */
export function writeKey(key: string, value: unknown): void {
  try {
    if (value === null || value === undefined) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or unavailable store keeps what the page holds in memory.
  }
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

export function readStoredTimetable(): Timetable | null {
  return readTimetable(raw(KEYS.timetable));
}
