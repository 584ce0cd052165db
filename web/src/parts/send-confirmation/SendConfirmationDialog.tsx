// The dialog that asks before anything is sent to the model. Mounted once by
// the shell layout; requests queue and are answered one at a time.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { AnimatePresence } from 'motion/react';
import { useStudyData } from '@/domain/study';
import { Badge, Button, UnitChip, Dialog } from '@/ui';
import { RULE_BADGE, ruleOf } from '@/domain/ai/policy/aiPolicy';
import {
  confirmSend,
  registerConfirmationHandler,
  SEND_ITEM_KINDS,
  sizeText,
  skipAskingFor,
  totalText,
  type SendPreview,
} from '@/domain/ai/policy/sendConfirmation';

interface Pending {
  id: number;
  preview: SendPreview;
  resolve: (yes: boolean) => void;
}

let nextId = 1;

export function SendConfirmationDialog() {
  const [queue, setQueue] = useState<Pending[]>([]);
  const pending = useRef<Pending[]>([]);
  pending.current = queue;

  useEffect(() => {
    const unregister = registerConfirmationHandler(
      (preview) =>
        new Promise<boolean>((resolve) => {
          setQueue((q) => [...q, { id: nextId++, preview, resolve }]);
        }),
    );
    // A driven session (the end-to-end tests) reaches the gate the way a feature would.
    if (typeof navigator !== 'undefined' && navigator.webdriver && window.__tessel) {
      (window.__tessel as unknown as Record<string, unknown>).confirmSend = confirmSend;
    }
    return () => {
      unregister();
      // The dialog going away answers every waiting request with no.
      for (const p of pending.current) p.resolve(false);
    };
  }, []);

  const answer = useCallback((id: number, yes: boolean, skip: boolean) => {
    setQueue((q) => {
      const current = q.find((p) => p.id === id);
      if (!current) return q;
      if (yes && skip && current.preview.unit) skipAskingFor(current.preview.unit);
      current.resolve(yes);
      return q.filter((p) => p.id !== id);
    });
  }, []);

  const current = queue[0];
  return <AnimatePresence>{current && <ConfirmBox key={current.id} pending={current} onAnswer={answer} />}</AnimatePresence>;
}

function ConfirmBox({ pending, onAnswer }: { pending: Pending; onAnswer: (id: number, yes: boolean, skip: boolean) => void }) {
  const { preview, id } = pending;
  const { unitTone } = useStudyData();
  const [skip, setSkip] = useState(false);
  const send = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  const unit = preview.unit?.trim().toUpperCase() || null;
  const rule = preview.assessmentId ? (preview.rule ?? ruleOf(preview.assessmentId)) : null;

  const cancel = () => onAnswer(id, false, false);

  return (
    <Dialog
      labelledBy={titleId}
      describedBy={descriptionId}
      onClose={cancel}
      initialFocus={send}
      material="popover"
      animated
      className="mat-pop relative mt-[12vh] flex max-h-[76vh] w-[calc(100%-2rem)] max-w-[480px] flex-col overflow-hidden rounded-xl border border-[var(--line)] shadow-[var(--shadow-float)]"
    >
      <div className="flex flex-col gap-1.5 px-5 pb-3 pt-5">
        <h2 id={titleId} className="text-section text-[var(--ink)]">
          Send this to Anthropic?
        </h2>
        <p id={descriptionId} className="text-small text-[var(--text-2)]">
          Claude reads what is listed here to answer. While it answers it may also look things up in Canvas or your notes, and each lookup is listed under the answer.
        </p>
      </div>
      <div className="flex min-h-0 flex-col gap-4 overflow-y-auto px-5 pb-4">
        <dl className="grid grid-cols-[auto_1fr] items-center gap-x-4 gap-y-2 text-small">
          <dt className="text-[var(--text-2)]">To</dt>
          <dd className="text-[var(--ink)]">{preview.destination}</dd>
          <dt className="text-[var(--text-2)]">Model</dt>
          <dd className="truncate font-mono text-[var(--ink)]">{preview.model}</dd>
          {unit && (
            <>
              <dt className="text-[var(--text-2)]">About</dt>
              <dd className="flex min-w-0 items-center gap-2 text-[var(--ink)]">
                <UnitChip tone={unitTone(unit)}>{unit}</UnitChip>
                {preview.assessmentName && <span className="truncate">{preview.assessmentName}</span>}
              </dd>
            </>
          )}
          {rule && (
            <>
              <dt className="text-[var(--text-2)]">AI rule</dt>
              <dd>
                <Badge variant={rule === 'not-allowed' ? 'urgent' : rule === 'unknown' ? 'neutral' : rule === 'limited' ? 'warn' : 'good'}>{RULE_BADGE[rule]}</Badge>
              </dd>
            </>
          )}
        </dl>
        <section aria-label="What will be sent" className="flex flex-col gap-1.5">
          <p className="text-label text-[var(--text-3)]">What will be sent</p>
          <ul className="flex flex-col divide-y divide-[var(--line)] rounded-lg border border-[var(--line)]">
            {preview.items.map((item, i) => (
              <li key={i} className="flex items-center gap-3 px-3 py-2 text-small">
                <span className="w-16 shrink-0 text-[var(--text-3)]">{SEND_ITEM_KINDS[item.kind]}</span>
                <span className="min-w-0 flex-1 truncate text-[var(--ink)]">{item.label}</span>
                <span className="shrink-0 tabular-nums text-[var(--text-2)]">{sizeText(item)}</span>
              </li>
            ))}
          </ul>
          <p className="flex justify-between px-1 text-small">
            <span className="text-[var(--text-2)]">In all</span>
            <span className="tabular-nums text-[var(--ink)]">{totalText(preview)}</span>
          </p>
        </section>
        {unit && !preview.askEveryTime && (
          <label className="flex items-center gap-2 text-small text-[var(--text)]">
            <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} className="size-4 accent-[var(--action)]" />
            Don&apos;t ask again for {unit} until you quit Tessel
          </label>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t border-[var(--line)] px-5 py-3">
        <Button variant="secondary" onClick={cancel}>
          Cancel
        </Button>
        <Button ref={send} onClick={() => onAnswer(id, true, skip)}>
          Send
        </Button>
      </div>
    </Dialog>
  );
}
