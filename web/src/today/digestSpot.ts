// What the Today page reads of the what-changed digest. Stand-in until the
// digest arrives: no baseline and nothing new.
export interface DigestItem {
  id: string;
  kind: 'mark' | 'moved' | 'file' | 'announcement';
  unit: string;
  title: string;
  at: string;
  assessmentId?: string;
  mark?: number | string;
  from?: string | null;
  to?: string | null;
}
export interface DigestState {
  v: 1;
  baseline: unknown;
  items: DigestItem[];
  since: string | null;
  revealed: string[];
}
export type DigestEntry = { type: 'item'; item: DigestItem } | { type: 'files'; unit: string; items: DigestItem[] };

const EMPTY: DigestState = { v: 1, baseline: null, items: [], since: null, revealed: [] };
export const useDigest = (): DigestState => EMPTY;
export const groupItems = (items: readonly DigestItem[]): DigestEntry[] => items.map((item) => ({ type: 'item', item }));
export const digestTitle = (_since: string | null, _now: Date): string => 'What changed';
export const itemTimeLabel = (_at: string, _now: Date): string => '';
export const markAllDigestSeen = (): void => {};
export const reveal = (_id: string): void => {};
export function heldMarks(_state: DigestState, _assessments: ReadonlyArray<{ id: string }>, _typed: ReadonlySet<string>): Set<string> {
  return new Set();
}
export function unitsWithHeldHidden<U>(units: readonly U[], _assessments: readonly unknown[], _held: ReadonlySet<string>): U[] {
  return [...units];
}
