import { useRef, useState } from 'react';
import { useMotionValue } from 'motion/react';
import { animateValue as animate, m } from '@/ui/lazyMotion';
import { Plus, X } from 'lucide-react';
import { useLocation } from 'react-router';
import { useRegistry } from '@/router/registry';
import { cn, haptic, springTransition, useMotionAllowed } from '@/ui';
import { useTabs } from './TabsProvider';
import { tabTitle, type Tab } from './tabs';

const DRAG_THRESHOLD = 8;

export function TabStrip() {
  const { tabs, activeId, open } = useTabs();
  const location = useLocation();
  const here = location.pathname + location.search;
  const one = tabs.length === 1;
  return (
    <div role="tablist" aria-label="Open pages" className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
      {!one && tabs.map((tab, index) => <TabItem key={tab.id} tab={tab} index={index} active={tab.id === activeId} />)}
      <button
        type="button"
        aria-label="New tab"
        title={one ? 'Open a second tab' : 'New tab'}
        onClick={() => open(here)}
        className="flex size-7 shrink-0 items-center justify-center rounded-md text-[var(--text-3)] outline-none hover:bg-[var(--hover)] hover:text-[var(--ink)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
      >
        <Plus aria-hidden className="size-4" />
      </button>
    </div>
  );
}

function TabItem({ tab, index, active }: { tab: Tab; index: number; active: boolean }) {
  const { tabs, select, close, move } = useTabs();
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
      aria-selected={active}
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
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          select(tab.id);
        } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
          const next = tabs[(index + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
          select(next.id);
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
      <button
        type="button"
        data-tab-close=""
        aria-label={`Close ${title}`}
        tabIndex={-1}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          close(tab.id);
        }}
        className="flex size-5 shrink-0 items-center justify-center rounded text-[var(--text-3)] opacity-0 hover:bg-[var(--pressed)] hover:text-[var(--ink)] group-hover/tab:opacity-100 group-focus-visible/tab:opacity-100"
      >
        <X aria-hidden className="size-3" />
      </button>
    </m.div>
  );
}
