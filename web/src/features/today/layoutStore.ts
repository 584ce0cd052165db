// Where the Today layout lives: "dashboard.json" in the desktop app, with a
// local-storage copy that is written first and shown at once, so the page's
// first frame already has the student's order. One page state per page load,
// shared by every mount of the page.
import { useCallback, useMemo } from 'react';
import { isDesktop } from '@/platform/shell/core';
import { load, type Store } from '@/platform/shell/store';
import {
  acceptLayout,
  applyLayoutOp,
  effectiveList,
  emptyLayout,
  isDefaultList,
  mergeList,
  type Catalogues,
  type EffectiveItem,
  type LayoutOp,
  type LayoutState,
  type Scope,
  type Section,
  type TodayLayout,
  type Undo,
} from './layout';
import { useStore, valueStore, whileWatched } from '@/ui/store';
import { reportError } from '@/platform/shell/report';

export const LAYOUT_KEY = 'tessel-today-layout';
export const LAYOUT_FILE = 'dashboard.json';
export const LAYOUT_STORE_KEY = 'today-layout';

let loaded = false;
let handle: Promise<Store> | null = null;
// The stored layout is read when the page is first followed.
const page = whileWatched(valueStore<LayoutState>({ layout: emptyLayout(), message: '', undo: null }), () => {
  ensureLoaded();
  return () => {};
});

function publish(next: LayoutState): void {
  page.setState(next, true);
}

function readCopy(): TodayLayout | null {
  try {
    return acceptLayout(localStorage.getItem(LAYOUT_KEY));
  } catch {
    return null;
  }
}

function dashboard(): Promise<Store> {
  if (!handle) {
    const pending = load(LAYOUT_FILE, { autoSave: false });
    handle = pending;
    pending.catch(() => {
      if (handle === pending) handle = null;
    });
  }
  return handle;
}

async function loadStored(): Promise<void> {
  const copy = readCopy();
  publish({ ...page.getState(), layout: copy ?? emptyLayout() });
  if (!isDesktop()) return;
  let stored: TodayLayout | null = null;
  try {
    const store = await dashboard();
    stored = acceptLayout(await store.get<unknown>(LAYOUT_STORE_KEY));
  } catch {
    stored = null;
  }
  publish({ ...page.getState(), layout: stored ?? readCopy() ?? page.getState().layout });
}

async function save(layout: TodayLayout): Promise<void> {
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(layout));
  } catch {
    // the store file still holds it
  }
  if (!isDesktop()) return;
  try {
    const store = await dashboard();
    await store.set(LAYOUT_STORE_KEY, layout);
    await store.save();
  } catch (error) {
    // the local copy holds it for this machine
    reportError('saving the Today layout', error);
  }
}

function ensureLoaded(): void {
  if (loaded) return;
  loaded = true;
  void loadStored();
}

export function dispatchLayout(op: LayoutOp, catalogues: Catalogues): void {
  ensureLoaded();
  const next = applyLayoutOp(page.getState(), op, catalogues);
  publish({ layout: next.layout, message: next.message, undo: next.undo });
  if (next.changed) void save(next.layout);
}

/** Forgets the page state (tests). */
export function resetLayoutStateForTests(): void {
  page.setState({ layout: emptyLayout(), message: '', undo: null }, true);
  loaded = false;
  handle = null;
}

export interface LayoutModel {
  cards: EffectiveItem[];
  tiles: EffectiveItem[];
  message: string;
  undo: Undo | null;
  customised: boolean;
  move: (section: Section, id: string, target: number, scope?: Scope) => void;
  moveBy: (section: Section, id: string, step: number, scope?: Scope) => void;
  setHidden: (section: Section, id: string, hidden: boolean) => void;
  undoHide: () => void;
  dismissUndo: () => void;
  reset: () => void;
}

export function useLayoutModel(catalogues: Catalogues): LayoutModel {
  const current = useStore(page);
  const cards = useMemo(() => effectiveList(mergeList(current.layout.cards, catalogues.cards), catalogues.cards), [current.layout.cards, catalogues.cards]);
  const tiles = useMemo(() => effectiveList(mergeList(current.layout.tiles, catalogues.tiles), catalogues.tiles), [current.layout.tiles, catalogues.tiles]);
  const run = useCallback((op: LayoutOp) => dispatchLayout(op, catalogues), [catalogues]);
  return {
    cards,
    tiles,
    message: current.message,
    undo: current.undo,
    customised: !isDefaultList(cards, catalogues.cards) || !isDefaultList(tiles, catalogues.tiles),
    move: (section, id, target, scope = 'all') => run({ kind: 'move', section, id, target, scope }),
    moveBy: (section, id, step, scope = 'all') => run({ kind: 'moveBy', section, id, step, scope }),
    setHidden: (section, id, hidden) => run({ kind: 'setHidden', section, id, hidden }),
    undoHide: () => run({ kind: 'undoHide' }),
    dismissUndo: () => run({ kind: 'dismissUndo' }),
    reset: () => run({ kind: 'reset' }),
  };
}
