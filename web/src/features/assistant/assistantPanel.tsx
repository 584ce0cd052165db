// The assistant panel and its title-bar button. The panel keeps its
// frame and focus rules; the conversation inside it loads when it first opens.
import { forwardRef, lazy, Suspense, useEffect, useRef, useState } from 'react';
import { liveConversation } from '@/domain/assistant/conversation/live';
import type { Conversation } from '@/domain/assistant/conversation/conversation';
import { AnimatePresence } from 'motion/react';
import { m } from '@/ui/lazyMotion';
import { MessageCircle, X } from 'lucide-react';
import { ariaKeys, cn, IconButton, motionFor, platformText, useBreath, useFlat, useMotionAllowed, useWindowFocused } from '@/ui';
import { useNoAi } from '@/domain/ai/policy/aiPolicy';
import { useStore, valueStore, type StoreApi } from '@/ui/store';

const noConversation: StoreApi<unknown> = valueStore(null);

/** Whether the window's conversation is answering, once there is one. */
function useWorking(): boolean {
  const [c, setC] = useState<Conversation | null>(null);
  useEffect(() => {
    let live = true;
    void liveConversation().then((found) => live && setC(found));
    return () => {
      live = false;
    };
  }, []);
  return useStore(c ? (c.store as StoreApi<unknown>) : noConversation, () => (c ? c.busy : false));
}

export const AskPimButton = forwardRef<HTMLButtonElement, { open: boolean; onToggle: () => void; hidden?: boolean; wide?: boolean }>(function AskPimButton(
  { open, onToggle, hidden, wide },
  ref,
) {
  const noAi = useNoAi();
  const working = useWorking();
  const focused = useWindowFocused();
  const moving = useMotionAllowed();
  // The mark breathes only where it can be seen: not while the button is
  // hidden, nor while nothing runs and the student is in another window.
  const breathing = !noAi && !hidden && (working || focused);
  const half = useBreath(breathing && moving);
  if (noAi) return null;
  return (
    <button
      ref={ref}
      type="button"
      aria-label={working ? 'Pim is working' : 'Ask Pim'}
      aria-keyshortcuts={ariaKeys('⌘J')}
      title={platformText('Ask Pim (⌘J)')}
      aria-controls="agent-panel"
      aria-expanded={open}
      aria-hidden={hidden || undefined}
      tabIndex={hidden ? -1 : undefined}
      onClick={onToggle}
      className={cn(
        'flex h-8 shrink-0 items-center gap-2 rounded-full border border-[var(--line)] bg-[var(--surface)] px-2.5 text-control text-[var(--ink)] shadow-[0_1px_2px_rgb(0_0_0/0.05)] outline-none hover:bg-[var(--hover)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
        open && 'bg-[var(--action-tint)] border-transparent text-[var(--action-text)]',
        hidden && 'invisible',
      )}
    >
      <span aria-hidden data-breathing={breathing || undefined} data-breath={half} className="pim-mark size-2 rounded-full bg-[var(--action)]" />
      {wide ? <span>{working ? 'Pim is working' : 'Ask Pim'}</span> : <MessageCircle aria-hidden className="size-4" />}
    </button>
  );
});

// The conversation loads with the panel's first opening, not with the window.
const ChatPanel = lazy(() => import('@/features/assistant/ChatPanel'));

export function AssistantPanel({ open, onClose, anchor }: { open: boolean; onClose: () => void; anchor: () => HTMLElement | null }) {
  const noAi = useNoAi();
  const allowed = useMotionAllowed();
  const flat = useFlat();
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    if (noAi && open) onClose();
  }, [noAi, open, onClose]);
  // Opening moves the focus in: to where one types, else the first control.
  useEffect(() => {
    if (!open) return;
    const into = panel.current;
    const target =
      into?.querySelector<HTMLElement>('textarea:not([disabled]), input:not([disabled])') ??
      into?.querySelector<HTMLElement>('button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])');
    target?.focus({ preventScroll: true });
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !document.querySelector('[aria-modal="true"]')) onClose();
    };
    window.addEventListener('keydown', onKey);
    const el = panel.current;
    return () => {
      window.removeEventListener('keydown', onKey);
      const active = document.activeElement;
      if (!active || active === document.body || el?.contains(active)) anchor()?.focus();
    };
  }, [open, onClose, anchor]);
  if (noAi) return null;
  return (
    <AnimatePresence>
      {open && (
        <m.aside
          ref={panel}
          id="agent-panel"
          aria-labelledby="agent-panel-title"
          data-material="panel"
          className={cn('mat-panel fixed inset-y-0 right-0 z-40 flex w-full max-w-[440px] flex-col border-l border-[var(--line)] shadow-[var(--shadow-panel)]', flat && 'flat')}
          initial={{ x: '100%' }}
          animate={{ x: 0 }}
          exit={{ x: '100%' }}
          transition={motionFor('panel', allowed)}
        >
          <div className="flex h-[calc(3rem+var(--titlebar-h))] items-end justify-between px-4 pb-2.5">
            <h2 id="agent-panel-title" className="text-section text-[var(--ink)]">
              Pim
            </h2>
            <span id="agent-panel-actions" className="ml-auto mr-1 flex items-center gap-1" />
            {/* The panel gives this button the focus when it opens, which
                does not always count as keyboard focus: ring it on any focus. */}
            <IconButton label="Close Pim" onClick={onClose} className="focus:ring-[length:var(--focus-w)] focus:ring-[var(--focus-ring)]">
              <X className="size-4" />
            </IconButton>
          </div>
          <Suspense fallback={<div className="flex-1" />}>
            <ChatPanel onClose={onClose} />
          </Suspense>
        </m.aside>
      )}
    </AnimatePresence>
  );
}
