import { AnimatePresence } from 'motion/react';
import { m } from '@/ui/lazyMotion';
import { useStudyData } from '@/domain/study';
import { cn, springTransition, useFlat, useMotionAllowed } from '@/ui';

export function Toast() {
  const { toastMessage } = useStudyData();
  const allowed = useMotionAllowed();
  const flat = useFlat();
  return (
    <div role="status" aria-live="polite" className="pointer-events-none fixed inset-x-0 bottom-6 z-[60] flex justify-center">
      <AnimatePresence>
        {toastMessage && (
          <m.div
            key={toastMessage}
            data-material="toast"
            className={cn('mat-toast rounded-full border border-[var(--line)] px-4 py-2 text-control text-[var(--ink)] shadow-[var(--shadow-float)]', flat && 'flat')}
            initial={allowed ? { opacity: 0, y: 12, scale: 0.96 } : false}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={allowed ? { opacity: 0, y: 12, scale: 0.96 } : { opacity: 0 }}
            transition={allowed ? springTransition('toast') : { duration: 0 }}
          >
            {toastMessage}
          </m.div>
        )}
      </AnimatePresence>
    </div>
  );
}
