import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { AnimatePresence, useMotionValue } from 'motion/react';
import { animateValue, m } from '@/ui/lazyMotion';
import { Menu, X } from 'lucide-react';
import { cn, IconButton, motionFor, useFlat, useMotionAllowed, dialogKeyDown, useDialogFocus } from '@/ui';
import { DrawerSidebar } from './SidebarProvider';

const PROJECTION_RATE = 0.998;

/** The title-bar button and the navigation drawer it opens (narrow windows). */
export function Drawer({ content, foot }: { content: ReactNode; foot: ReactNode }) {
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <button
        type="button"
        aria-label="Open navigation"
        title="Open navigation"
        onClick={() => setOpen(true)}
        className="flex size-8 shrink-0 items-center justify-center rounded-full text-[var(--text-2)] outline-none hover:bg-[var(--hover)] hover:text-[var(--ink)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
      >
        <Menu aria-hidden className="size-[18px]" />
      </button>
      <AnimatePresence>{open && <DrawerDialog close={close} content={content} foot={foot} />}</AnimatePresence>
    </>
  );
}

function DrawerDialog({ close, content, foot }: { close: () => void; content: ReactNode; foot: ReactNode }) {
  const allowed = useMotionAllowed();
  const flat = useFlat();
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const x = useMotionValue(0);
  const drag = useRef<{ start: number; samples: Array<[number, number]>; width: number } | null>(null);

  useDialogFocus(dialog, closeButton);
  useEffect(() => {
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const onFocusIn = (e: FocusEvent) => {
      if (dialog.current && !dialog.current.contains(e.target as Node)) closeButton.current?.focus();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.body.style.overflow = overflow;
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => dialogKeyDown(e, dialog.current, close, true);

  // Drag towards the left to dismiss; settles open or closed by its projection.
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest('a,button,input,textarea,select,[role=button]')) return;
    const width = dialog.current?.offsetWidth ?? 0;
    if (width <= 0) return;
    drag.current = { start: e.clientX, samples: [[e.timeStamp, 0]], width };
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const travel = e.clientX - d.start;
    const offset = travel > 0 ? travel * 0.55 : Math.max(-d.width, travel);
    x.set(offset);
    d.samples.push([e.timeStamp, offset]);
    d.samples = d.samples.filter(([t]) => e.timeStamp - t <= 100);
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    const samples = d.samples;
    let velocity = 0;
    if (samples.length >= 2) {
      const [t0, v0] = samples[0];
      const [t1, v1] = samples[samples.length - 1];
      if (t1 > t0) velocity = ((v1 - v0) / (t1 - t0)) * 1000;
    }
    const projected = x.get() + (velocity / 1000) * (PROJECTION_RATE / (1 - PROJECTION_RATE));
    const closed = Math.abs(projected + d.width) < Math.abs(projected);
    const target = closed ? -d.width : 0;
    void animateValue(x, target, { ...motionFor('drawer', allowed, velocity) }).then(() => {
      if (closed) close();
    });
  };

  return (
    <DrawerSidebar close={close}>
      <m.div
        aria-hidden
        className="fixed inset-0 z-40 bg-[var(--scrim)]"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        exit={{ opacity: 0 }}
        transition={{ duration: 0.2 }}
        onClick={close}
      />
      <m.div
        className="fixed inset-y-0 left-0 z-50 flex"
        initial={allowed ? { x: '-100%', scale: 0.96 } : { opacity: 0 }}
        animate={allowed ? { x: '0%', scale: 1 } : { opacity: 1 }}
        exit={allowed ? { x: '-100%', scale: 0.96 } : { opacity: 0 }}
        transition={motionFor('drawer', allowed)}
      >
        <m.div
          ref={dialog}
          role="dialog"
          aria-modal="true"
          aria-label="Navigation"
          data-material="drawer"
          onKeyDown={onKeyDown}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          className={cn('mat-drawer flex h-full w-[min(300px,85vw)] touch-pan-y flex-col border-r border-[var(--line)] shadow-[var(--shadow-panel)]', flat && 'flat')}
          style={{ x }}
        >
          <div className="flex h-[calc(var(--titlebar-h)+2.5rem)] shrink-0 items-end justify-end px-2 pb-1">
            <IconButton ref={closeButton} label="Close navigation" onClick={close}>
              <X className="size-4" />
            </IconButton>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto">{content}</div>
          <div className="shrink-0">{foot}</div>
        </m.div>
      </m.div>
    </DrawerSidebar>
  );
}
