import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { m } from '@/ui/lazyMotion';
import { DRAG_REGION_ATTRIBUTE } from '@/platform/shell/window';
import { cn, motionFor, useFlat } from '@/ui';
import { useSidebar } from './SidebarProvider';

export const RAIL_OPEN = 220;
export const RAIL_CLOSED = 64;

export function Rail({ children, foot, scrollRef }: { children: ReactNode; foot: ReactNode; scrollRef: RefObject<HTMLDivElement | null> }) {
  const { open, pinned, setOpen, animate } = useSidebar();
  const flat = useFlat();
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const rail = useRef<HTMLElement>(null);
  const edge = useRef<HTMLDivElement>(null);

  useEffect(() => () => clearTimeout(timer.current), []);

  const later = (value: boolean, ms: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(value), ms);
  };

  // The scroll edge shows while content lies under the foot.
  useEffect(() => {
    const scroller = scrollRef.current;
    const el = edge.current;
    if (!scroller || !el) return;
    const update = () => {
      el.dataset.under = scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1 ? '1' : '';
      el.style.opacity = el.dataset.under ? '1' : '0';
    };
    update();
    scroller.addEventListener('scroll', update);
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(update) : null;
    observer?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, [scrollRef]);

  const floating = open && !pinned;
  // The holder is sticky, which makes it a stacking context of its own: its
  // layer, not the rail's, decides whether the panel that opens over the page
  // sits above the title bar (z-20) and the page's band and content.
  return (
    <div className="sticky top-0 z-30 h-svh shrink-0" style={{ width: pinned ? RAIL_OPEN : RAIL_CLOSED }}>
      <m.aside
        ref={rail}
        data-material="rail"
        aria-label="Sidebar"
        className={cn(
          'mat-rail absolute left-0 top-0 z-30 flex h-svh flex-col overflow-hidden',
          floating ? 'shadow-[var(--shadow-panel)]' : 'border-r border-[var(--line)]',
          flat && 'flat',
        )}
        initial={false}
        animate={{ width: open ? RAIL_OPEN : RAIL_CLOSED }}
        transition={motionFor('move', animate)}
        onPointerEnter={() => {
          if (!pinned) later(true, 220);
        }}
        onPointerLeave={() => {
          if (!pinned) later(false, 150);
        }}
        onFocus={() => {
          if (!pinned) {
            clearTimeout(timer.current);
            setOpen(true);
          }
        }}
        onBlur={(e) => {
          if (!pinned && !e.currentTarget.contains(e.relatedTarget as Node | null)) {
            clearTimeout(timer.current);
            setOpen(false);
          }
        }}
      >
        <div {...{ [DRAG_REGION_ATTRIBUTE]: '' }} className="h-[var(--titlebar-h)] shrink-0" />
        <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden pt-1 [scrollbar-width:none]">
          {children}
        </div>
        <div className="relative shrink-0">
          <div ref={edge} aria-hidden className="pointer-events-none absolute inset-x-0 -top-px h-px bg-[var(--line)] opacity-0 transition-opacity" />
          {foot}
        </div>
      </m.aside>
    </div>
  );
}
