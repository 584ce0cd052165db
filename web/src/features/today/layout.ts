// The Today layout: which cards the page shows, in what order, and the glance
// tiles kept beside them. A stored layout is taken whole or not at all, and
// merged with the catalogues each time the page draws, so a card that comes
// back (a feature re-enabled, a glance that appears again) takes its old place.

export interface LayoutEntry {
  id: string;
  hidden: boolean;
}

export interface TodayLayout {
  version: 1;
  cards: LayoutEntry[];
  tiles: LayoutEntry[];
}

export type Section = 'cards' | 'tiles';
export type Scope = 'all' | 'visible';

export const MAX_ENTRIES = 64;
export const GRID_COLUMNS = 12;

export const emptyLayout = (): TodayLayout => ({ version: 1, cards: [], tiles: [] });

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function acceptEntries(list: unknown[]): LayoutEntry[] {
  const out: LayoutEntry[] = [];
  const seen = new Set<string>();
  for (const item of list) {
    if (out.length >= MAX_ENTRIES) break;
    if (!isRecord(item)) continue;
    const { id } = item;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, hidden: item.hidden === true });
  }
  return out;
}

/** A stored value as a layout, or null when it is not one as a whole. */
export function acceptLayout(value: unknown): TodayLayout | null {
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!isRecord(value) || value.version !== 1) return null;
  if (!Array.isArray(value.cards) || !Array.isArray(value.tiles)) return null;
  return { version: 1, cards: acceptEntries(value.cards), tiles: acceptEntries(value.tiles) };
}

// ---------------------------------------------------------------- catalogues

export interface CatalogueItem {
  id: string;
  name: string;
  /** Columns of twelve. */
  width: number;
  order: number;
}

export const BASE_CARDS: readonly CatalogueItem[] = [
  { id: 'next-up', name: 'Next up', width: 7, order: 10 },
  { id: 'semester', name: 'This semester', width: 5, order: 20 },
  { id: 'due', name: 'Due in the next 7 days', width: 12, order: 30 },
  { id: 'changed', name: 'What changed', width: 12, order: 40 },
];

/** The four page cards and one per feature Today card, by order (stable). */
export function cardCatalogue(features: ReadonlyArray<{ id: string; label: string; todayCard?: { order: number } }>): CatalogueItem[] {
  const items = [...BASE_CARDS];
  for (const f of features) if (f.todayCard) items.push({ id: `card:${f.id}`, name: f.label, width: 6, order: f.todayCard.order });
  return items.map((item, i) => ({ item, i })).sort((a, b) => a.item.order - b.item.order || a.i - b.i).map(({ item }) => item);
}

export function glanceSlug(label: string): string {
  const slug = label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return slug === '' ? 'item' : slug;
}

/** Tiles from the features' glances, in registry order, then by the glance's order (stable). */
export function tileCatalogue(glances: ReadonlyArray<{ feature: string; label: string; order: number }>): CatalogueItem[] {
  return glances
    .map((g, i) => ({ g, i }))
    .sort((a, b) => a.g.order - b.g.order || a.i - b.i)
    .map(({ g }) => ({ id: `tile:${g.feature}:${glanceSlug(g.label)}`, name: g.label, width: 0, order: g.order }));
}

// ---------------------------------------------------------------- merging

/** The stored list with every catalogue id present: a missing one goes right after its nearest earlier catalogue neighbour. */
export function mergeList(stored: readonly LayoutEntry[], catalogue: readonly CatalogueItem[]): LayoutEntry[] {
  const merged: LayoutEntry[] = [];
  const seen = new Set<string>();
  for (const e of stored) {
    if (seen.has(e.id)) continue;
    seen.add(e.id);
    merged.push({ id: e.id, hidden: e.hidden });
  }
  for (let c = 0; c < catalogue.length; c += 1) {
    const id = catalogue[c].id;
    if (seen.has(id)) continue;
    let at = 0;
    for (let p = c - 1; p >= 0; p -= 1) {
      const index = merged.findIndex((e) => e.id === catalogue[p].id);
      if (index >= 0) {
        at = index + 1;
        break;
      }
    }
    merged.splice(at, 0, { id, hidden: false });
    seen.add(id);
  }
  return merged;
}

export type EffectiveItem = CatalogueItem & { hidden: boolean };

export function effectiveList(merged: readonly LayoutEntry[], catalogue: readonly CatalogueItem[]): EffectiveItem[] {
  const byId = new Map(catalogue.map((item) => [item.id, item]));
  const out: EffectiveItem[] = [];
  for (const e of merged) {
    const item = byId.get(e.id);
    if (item) out.push({ ...item, hidden: e.hidden });
  }
  return out;
}

export function isDefaultList(effective: readonly EffectiveItem[], catalogue: readonly CatalogueItem[]): boolean {
  return effective.length === catalogue.length && effective.every((item, i) => !item.hidden && item.id === catalogue[i].id);
}

// ---------------------------------------------------------------- changes

export interface Catalogues {
  cards: readonly CatalogueItem[];
  tiles: readonly CatalogueItem[];
}

export interface Undo {
  section: Section;
  id: string;
  name: string;
}

export interface LayoutState {
  layout: TodayLayout;
  message: string;
  undo: Undo | null;
}

export type LayoutOp =
  | { kind: 'move'; section: Section; id: string; target: number; scope?: Scope }
  | { kind: 'moveBy'; section: Section; id: string; step: number; scope?: Scope }
  | { kind: 'setHidden'; section: Section; id: string; hidden: boolean }
  | { kind: 'undoHide' }
  | { kind: 'dismissUndo' }
  | { kind: 'reset' };

function sameList(a: readonly LayoutEntry[], b: readonly LayoutEntry[]): boolean {
  return a.length === b.length && a.every((e, i) => e.id === b[i].id && e.hidden === b[i].hidden);
}

function mergedLayout(layout: TodayLayout, catalogues: Catalogues): TodayLayout {
  return { version: 1, cards: mergeList(layout.cards, catalogues.cards), tiles: mergeList(layout.tiles, catalogues.tiles) };
}

/** A new layout when the list changed, else null. */
function withList(layout: TodayLayout, section: Section, list: LayoutEntry[]): TodayLayout | null {
  if (sameList(layout[section], list)) return null;
  return { ...layout, [section]: list };
}

function nameOf(catalogues: Catalogues, section: Section, id: string): string {
  return catalogues[section].find((item) => item.id === id)?.name ?? id;
}

/**
 * Applies one operation. `changed` tells whether the layout must be saved;
 * the message and undo record follow every operation.
 */
export function applyLayoutOp(state: LayoutState, op: LayoutOp, catalogues: Catalogues): LayoutState & { changed: boolean } {
  const merged = mergedLayout(state.layout, catalogues);
  const keep = { ...state, changed: false };
  const commit = (next: TodayLayout | null, message: string, undo: Undo | null) =>
    next ? { layout: next, message, undo, changed: true } : { layout: state.layout, message, undo, changed: false };

  switch (op.kind) {
    case 'reset': {
      const empty = state.layout.cards.length === 0 && state.layout.tiles.length === 0;
      return commit(empty ? null : emptyLayout(), 'Layout reset to the default', null);
    }
    case 'dismissUndo':
      return { ...keep, undo: null };
    case 'undoHide': {
      if (!state.undo) return keep;
      const { section, id, name } = state.undo;
      const list = merged[section].map((e) => (e.id === id ? { ...e, hidden: false } : e));
      return commit(withList(merged, section, list), `${name} shown again`, null);
    }
    case 'setHidden': {
      const name = nameOf(catalogues, op.section, op.id);
      const list = merged[op.section].map((e) => (e.id === op.id ? { ...e, hidden: op.hidden } : e));
      const next = withList(merged, op.section, list);
      return op.hidden
        ? commit(next, `${name} hidden`, { section: op.section, id: op.id, name })
        : commit(next, `${name} shown`, null);
    }
    case 'moveBy': {
      const scoped = scopedList(merged, op.section, catalogues, op.scope ?? 'all');
      const from = scoped.findIndex((item) => item.id === op.id);
      if (from < 0) return keep;
      const to = from + op.step;
      if (to < 0 || to >= scoped.length) return keep;
      return applyLayoutOp(state, { kind: 'move', section: op.section, id: op.id, target: to, scope: op.scope }, catalogues);
    }
    case 'move': {
      const scoped = scopedList(merged, op.section, catalogues, op.scope ?? 'all');
      if (scoped.length === 0) return keep;
      const count = scoped.length;
      const target = Math.min(count - 1, Math.max(0, Math.trunc(Number.isFinite(op.target) ? op.target : 0)));
      const without = scoped.filter((item) => item.id !== op.id);
      const before = target < without.length ? without[target].id : null;
      const name = nameOf(catalogues, op.section, op.id);
      const list = merged[op.section];
      const entry = list.find((e) => e.id === op.id);
      let next: TodayLayout | null = null;
      if (entry) {
        const rest = list.filter((e) => e.id !== op.id);
        const at = before === null ? -1 : rest.findIndex((e) => e.id === before);
        if (at < 0) rest.push(entry);
        else rest.splice(at, 0, entry);
        next = withList(merged, op.section, rest);
      }
      return commit(next, `${name} moved to position ${target + 1} of ${count}`, null);
    }
  }
}

function scopedList(merged: TodayLayout, section: Section, catalogues: Catalogues, scope: Scope): EffectiveItem[] {
  const list = effectiveList(merged[section], catalogues[section]);
  return scope === 'visible' ? list.filter((item) => !item.hidden) : list;
}

// ---------------------------------------------------------------- packing

/** Column spans of cards packed into rows of twelve; a card alone on its row takes the whole row. */
export function packRows(widths: readonly number[]): number[] {
  const spans: number[] = [];
  let row: number[] = [];
  let used = 0;
  const close = () => {
    if (row.length === 1) spans[row[0]] = GRID_COLUMNS;
    row = [];
    used = 0;
  };
  widths.forEach((raw, i) => {
    const width = Math.min(GRID_COLUMNS, Math.max(1, raw));
    if (used + width > GRID_COLUMNS) close();
    row.push(i);
    spans[i] = width;
    used += width;
    if (used >= GRID_COLUMNS) close();
  });
  close();
  return spans;
}
