import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { useMotionAllowed } from '@/ui/motion';

export const SIDEBAR_COLLAPSED_KEY = 'tessel-sidebar-collapsed';

export interface SidebarValue {
  open: boolean;
  setOpen: (open: boolean) => void;
  pinned: boolean;
  togglePinned: () => void;
  animate: boolean;
  drawer: boolean;
  close: () => void;
}

const SidebarContext = createContext<SidebarValue | null>(null);

function readPinned(): boolean {
  try {
    return window.localStorage.getItem(SIDEBAR_COLLAPSED_KEY) !== '1';
  } catch {
    return true;
  }
}

/** The sidebar's state; a fixed starting pin (focus mode) neither reads nor writes the stored choice. */
export function Sidebar({ children, fixedPinned }: { children: ReactNode; fixedPinned?: boolean }) {
  const fixed = fixedPinned !== undefined;
  const [pinned, setPinned] = useState(() => (fixed ? fixedPinned : readPinned()));
  const [hoverOpen, setHoverOpen] = useState(false);
  const animate = useMotionAllowed();
  const togglePinned = useCallback(() => {
    setPinned((p) => {
      const next = !p;
      if (!fixed) {
        try {
          window.localStorage.setItem(SIDEBAR_COLLAPSED_KEY, next ? '0' : '1');
        } catch {
          // the choice holds for this page
        }
      }
      return next;
    });
    setHoverOpen(false);
  }, [fixed]);
  const value = useMemo<SidebarValue>(
    () => ({ open: pinned || hoverOpen, setOpen: setHoverOpen, pinned, togglePinned, animate, drawer: false, close: () => {} }),
    [pinned, hoverOpen, togglePinned, animate],
  );
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>;
}

/** The drawer's own state: always open, no motion of its own. */
export function DrawerSidebar({ children, close }: { children: ReactNode; close: () => void }) {
  const value = useMemo<SidebarValue>(
    () => ({ open: true, setOpen: () => {}, pinned: true, togglePinned: () => {}, animate: false, drawer: true, close }),
    [close],
  );
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>;
}

export function useSidebar(): SidebarValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error('useSidebar must be used inside <Sidebar>');
  return value;
}
