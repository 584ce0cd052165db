import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { UNSAFE_DataRouterContext, useLocation, useNavigate } from 'react-router';
import { closeTab, loadTabs, moveTab, newTabId, openTab, saveTabs, setActivePath, type Tab, type TabsState } from './tabs';

interface TabsValue {
  tabs: Tab[];
  activeId: string;
  open: (path: string, options?: { background?: boolean }) => void;
  close: (id: string) => void;
  select: (id: string) => void;
  move: (id: string, index: number) => void;
}

const TabsContext = createContext<TabsValue | null>(null);

export function TabsProvider({ children }: { children: ReactNode }) {
  const location = useLocation();
  const navigate = useNavigate();
  const here = location.pathname + location.search;
  const [state, setState] = useState<TabsState>(() => loadTabs(here));
  const stateRef = useRef(state);
  stateRef.current = state;

  const commit = useCallback((next: TabsState) => {
    if (next === stateRef.current) return;
    stateRef.current = next;
    setState(next);
    saveTabs(next);
  }, []);

  // On first mount, reopen the page the active tab was last showing.
  const restored = useRef(false);
  useEffect(() => {
    if (restored.current) return;
    restored.current = true;
    const active = stateRef.current.tabs.find((t) => t.id === stateRef.current.activeId);
    if (active && active.path !== here) navigate(active.path);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The active tab follows the location. A navigation renders as a
  // transition, so a location that an earlier tab change asked for can still
  // arrive after the next change has made another tab active: only the
  // router's latest location is the active tab's.
  const latest = useLatestPath();
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (latest() !== here) return;
    commit(setActivePath(stateRef.current, here));
  }, [here, commit, latest]);

  const open = useCallback(
    (path: string, options: { background?: boolean } = {}) => {
      const tab = { id: newTabId(), path };
      commit(openTab(stateRef.current, tab, options.background));
      if (!options.background) navigate(path);
    },
    [commit, navigate],
  );

  const close = useCallback(
    (id: string) => {
      const before = stateRef.current;
      const next = closeTab(before, id);
      if (next === before) return;
      commit(next);
      if (next.activeId !== before.activeId) {
        const tab = next.tabs.find((t) => t.id === next.activeId);
        if (tab) navigate(tab.path);
      }
    },
    [commit, navigate],
  );

  const select = useCallback(
    (id: string) => {
      const s = stateRef.current;
      if (id === s.activeId) return;
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      commit({ ...s, activeId: id });
      navigate(tab.path);
    },
    [commit, navigate],
  );

  const move = useCallback((id: string, index: number) => commit(moveTab(stateRef.current, id, index)), [commit]);

  const value = useMemo(() => ({ tabs: state.tabs, activeId: state.activeId, open, close, select, move }), [state, open, close, select, move]);
  return <TabsContext.Provider value={value}>{children}</TabsContext.Provider>;
}

export function useTabs(): TabsValue {
  const value = useContext(TabsContext);
  if (!value) throw new Error('useTabs must be used inside TabsProvider');
  return value;
}

/**
 * The location the router holds now (path and query), which runs ahead of
 * the rendered one while a navigation's transition is pending; the rendered
 * location where the router keeps no state of its own.
 */
export function useLatestPath(): () => string {
  const router = useContext(UNSAFE_DataRouterContext)?.router;
  const location = useLocation();
  const rendered = location.pathname + location.search;
  return useCallback(() => {
    const now = router?.state.location;
    return now ? now.pathname + now.search : rendered;
  }, [router, rendered]);
}
