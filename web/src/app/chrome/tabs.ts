// Open tabs: pure rules, kept apart from React so they can be tested alone.
import { FEATURES, type FeatureDescriptor } from '@/app/router/registry';
import { isUnitCode } from '@/platform/routes/routes';
import { mappedOrSame } from '@/platform/routes/legacy';

export interface Tab {
  id: string;
  path: string;
}

export interface TabsState {
  tabs: Tab[];
  activeId: string;
}

export const TABS_KEY = 'tessel-tabs';

export function newTabId(now = Date.now(), random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 5; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `tab:${now.toString(36)}${suffix}`;
}

/** What "tessel-tabs" holds, cleaned; null when nothing usable is stored. */
export function parseStoredTabs(raw: string | null): TabsState | null {
  if (raw === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const { tabs, activeId } = parsed as { tabs?: unknown; activeId?: unknown };
  if (!Array.isArray(tabs) || tabs.length === 0) return null;
  const kept: Tab[] = [];
  for (const entry of tabs) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { id, path } = entry as { id?: unknown; path?: unknown };
    if (typeof id !== 'string' || typeof path !== 'string') continue;
    kept.push({ id, path: mappedOrSame(path) });
  }
  if (kept.length === 0) return null;
  const active = typeof activeId === 'string' && kept.some((t) => t.id === activeId) ? activeId : kept[0].id;
  return { tabs: kept, activeId: active };
}

export function loadTabs(currentLocation: string): TabsState {
  let raw: string | null = null;
  try {
    raw = window.localStorage.getItem(TABS_KEY);
  } catch {
    raw = null;
  }
  const stored = parseStoredTabs(raw);
  if (stored) return stored;
  const id = newTabId();
  return { tabs: [{ id, path: currentLocation }], activeId: id };
}

export function saveTabs(state: TabsState): void {
  try {
    window.localStorage.setItem(TABS_KEY, JSON.stringify({ tabs: state.tabs, activeId: state.activeId }));
  } catch {
    // tabs keep working for this page
  }
}

export function openTab(state: TabsState, tab: Tab, background = false): TabsState {
  const at = state.tabs.findIndex((t) => t.id === state.activeId);
  const tabs = [...state.tabs];
  tabs.splice(at < 0 ? tabs.length : at + 1, 0, tab);
  return { tabs, activeId: background ? state.activeId : tab.id };
}

/** Removes a tab; the one now at its place (or the new last) takes over when it was active. */
export function closeTab(state: TabsState, id: string): TabsState {
  if (state.tabs.length <= 1) return state;
  const at = state.tabs.findIndex((t) => t.id === id);
  if (at < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  if (state.activeId !== id) return { tabs, activeId: state.activeId };
  return { tabs, activeId: tabs[Math.min(at, tabs.length - 1)].id };
}

export function moveTab(state: TabsState, id: string, index: number): TabsState {
  const from = state.tabs.findIndex((t) => t.id === id);
  if (from < 0) return state;
  const to = Math.min(Math.max(0, Math.round(index)), state.tabs.length - 1);
  if (to === from) return state;
  const tabs = [...state.tabs];
  const [tab] = tabs.splice(from, 1);
  tabs.splice(to, 0, tab);
  return { tabs, activeId: state.activeId };
}

export function setActivePath(state: TabsState, path: string): TabsState {
  const active = state.tabs.find((t) => t.id === state.activeId);
  if (!active || active.path === path) return state;
  return { ...state, tabs: state.tabs.map((t) => (t.id === state.activeId ? { ...t, path } : t)) };
}

/** The title a tab shows for its path. */
export function tabTitle(path: string, features: readonly FeatureDescriptor[] = FEATURES): string {
  let p = path.split('#')[0].split('?')[0];
  if (p.length > 1) p = p.replace(/\/+$/, '') || '/';
  const segments = p.split('/').filter(Boolean);
  if (segments[0] === 'units' && isUnitCode(segments[1])) {
    const code = segments[1].toUpperCase();
    const third = segments[2];
    if (third === 'weeks') return segments[3] !== undefined && /^\d+$/.test(segments[3]) ? `${code} Week ${segments[3]}` : `${code} Weeks`;
    if (third === 'assessments') return `${code} Assessments`;
    if (third === 'files' || third === 'file') return `${code} Files`;
    return code;
  }
  const exact = features.find((f) => f.path === p);
  if (exact) return exact.label;
  let best: { label: string; length: number } | null = null;
  for (const f of features) {
    for (const prefix of [f.path, ...(f.activeFor ?? [])]) {
      if (prefix === '/' || prefix === '') continue;
      if ((p === prefix || p.startsWith(`${prefix}/`)) && (!best || prefix.length > best.length)) {
        best = { label: f.label, length: prefix.length };
      }
    }
  }
  if (best) return best.label;
  if (segments.length === 0) return 'Tessel';
  const first = segments[0];
  return first[0].toUpperCase() + first.slice(1).toLowerCase();
}
