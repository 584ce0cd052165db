import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useMotionValue } from 'motion/react';
import { animateValue as animate, m } from '@/ui/lazyMotion';
import { Plus, X } from 'lucide-react';
import { useRegistry } from '@/app/router/registry';
import { cn, haptic, springTransition, useMotionAllowed } from '@/ui';
import { useLatestPath, useTabs } from './TabsProvider';
import { tabTitle, type Tab } from './tabs';

const DRAG_THRESHOLD = 8;

/** Where a key sends the focus from tab `at` of `count`; null for keys the strip leaves alone. */
export function tabKeyTarget(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowRight') return (at + 1) % count;
  if (key === 'ArrowLeft') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/**
 * The open tabs. The tablist holds only the tabs (one focus stop, moved with
 * the arrow keys, Home and End, which also select); "New tab" stands beside
 * it. Delete closes the focused tab, as a middle click does, and the focus
 * goes to the tab that becomes active.
 */
export function TabStrip() {
  const { tabs, activeId, open, select, close } = useTabs();
  const here = useLatestPath();
  const one = tabs.length === 1;
  const list = useRef<HTMLDivElement>(null);
  const newTab = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);

  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    const active = list.current?.querySelector<HTMLElement>('[role=tab][aria-selected=true]');
    (active ?? newTab.current)?.focus();
  }, [tabs, activeId]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const el = (e.target as HTMLElement).closest<HTMLElement>('[role=tab]');
    const at = tabs.findIndex((t) => t.id === el?.dataset.tabId);
    if (at < 0) return;
    if (e.key === 'Delete') {
      e.preventDefault();
      refocus.current = true;
      close(tabs[at].id);
      return;
    }
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      select(tabs[at].id);
      return;
    }
    const to = tabKeyTarget(e.key, at, tabs.length);
    if (to === null) return;
    e.preventDefault();
    select(tabs[to].id);
    list.current?.querySelectorAll<HTMLElement>('[role=tab]')[to]?.focus();
  };

  return (
    <div className="flex min-w-0 flex-1 items-center gap-1">
      <div
        ref={list}
        role="tablist"
        aria-label="Open pages"
        hidden={one}
        onKeyDown={onKeyDown}
        // The list scrolls sideways, which clips what stands outside it: the
        // padding keeps a focused tab's ring inside, the margin takes it back.
        className="-m-1 flex min-w-0 items-center gap-1 overflow-x-auto p-1 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        {!one && tabs.map((tab, index) => <TabItem key={tab.id} tab={tab} index={index} active={tab.id === activeId} />)}
      </div>
      <button
        ref={newTab}
        type="button"
        aria-label="New tab"
        title={one ? 'Open a second tab' : 'New tab'}
        onClick={() => open(here())}
        className="flex size-7 shrink-0 items-center justify-center rounded-md text-[var(--text-3)] outline-none hover:bg-[var(--hover)] hover:text-[var(--ink)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
      >
        <Plus aria-hidden className="size-4" />
      </button>
    </div>
  );
}

function TabItem({ tab, index, active }: { tab: Tab; index: number; active: boolean }) {
  const { select, close, move } = useTabs();
  const features = useRegistry();
  const allowed = useMotionAllowed();
  const title = tabTitle(tab.path, features);
  const el = useRef<HTMLDivElement>(null);
  const x = useMotionValue(0);
  const scale = useMotionValue(1);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ startX: number; originLeft: number; moved: boolean; samples: Array<[number, number]>; index: number } | null>(null);

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest('[data-tab-close]')) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { startX: e.clientX, originLeft: el.current?.offsetLeft ?? 0, moved: false, samples: [[e.timeStamp, e.clientX]], index };
    scale.set(0.99);
  };

  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const travel = e.clientX - d.startX;
    if (!d.moved && Math.abs(travel) < DRAG_THRESHOLD) return;
    if (!d.moved) {
      d.moved = true;
      setDragging(true);
      scale.set(1.04);
    }
    d.samples.push([e.timeStamp, e.clientX]);
    d.samples = d.samples.filter(([t]) => e.timeStamp - t <= 100);
    const self = el.current;
    const strip = self?.parentElement;
    if (!self || !strip) {
      x.set(travel);
      return;
    }
    // Where the tab would sit if it followed the pointer from its first place.
    const left = d.originLeft + travel;
    const centre = left + self.offsetWidth / 2;
    const siblings = Array.from(strip.querySelectorAll<HTMLElement>('[role=tab]'));
    const at = siblings.indexOf(self);
    let target = at;
    siblings.forEach((s, i) => {
      if (i === at) return;
      const c = s.offsetLeft + s.offsetWidth / 2;
      if (i > at && centre > c) target = Math.max(target, i);
      if (i < at && centre < c) target = Math.min(target, i);
    });
    if (target !== at) {
      move(tab.id, target);
      haptic('alignment');
    }
    // Re-anchored after the list reorders, so the tab stays under the pointer.
    requestAnimationFrame(() => {
      if (!drag.current || !el.current) return;
      x.set(d.originLeft + (e.clientX - d.startX) - el.current.offsetLeft);
    });
    x.set(left - self.offsetLeft);
  };

  const end = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    let velocity = 0;
    if (d.samples.length >= 2) {
      const [t0, v0] = d.samples[0];
      const [t1, v1] = d.samples[d.samples.length - 1];
      if (t1 > t0) velocity = ((v1 - v0) / (t1 - t0)) * 1000;
    }
    if (allowed) {
      void animate(x, 0, springTransition('drop', velocity));
      void animate(scale, 1, springTransition('drop'));
    } else {
      x.set(0);
      scale.set(1);
    }
    setDragging(false);
    if (!d.moved && e.type === 'pointerup') select(tab.id);
  };

  return (
    <m.div
      ref={el}
      role="tab"
      data-tab-id={tab.id}
      aria-selected={active}
      aria-keyshortcuts="Delete"
      tabIndex={active ? 0 : -1}
      title={title}
      style={{ x, scale, zIndex: dragging ? 2 : 0 }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onAuxClick={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          close(tab.id);
        }
      }}
      className={cn(
        'group/tab relative flex h-7 max-w-[160px] shrink-0 cursor-default select-none items-center gap-1 rounded-md pl-2.5 pr-1 text-control outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
        active
          ? 'bg-[var(--surface)] text-[var(--ink)] shadow-[var(--shadow-thumb)]'
          : 'text-[var(--text-2)] hover:bg-[var(--hover)] hover:text-[var(--ink)]',
      )}
    >
      <span className="min-w-0 flex-1 truncate">{title}</span>
      {/* The pointer's way to close; the keyboard's is Delete on the focused
          tab. A control inside a tab would be hidden from assistive
          technology, so this is a plain mark rather than a button. */}
      <span
        aria-hidden
        data-tab-close=""
        title={`Close ${title}`}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          close(tab.id);
        }}
        className="flex size-5 shrink-0 items-center justify-center rounded text-[var(--text-3)] opacity-0 hover:bg-[var(--pressed)] hover:text-[var(--ink)] group-hover/tab:opacity-100 group-focus-visible/tab:opacity-100"
      >
        <X className="size-3" />
      </span>
    </m.div>
  );
}
