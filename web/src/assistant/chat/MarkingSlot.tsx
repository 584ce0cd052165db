// A marking message in the chat: how far the estimate got and what it found.
import type { AiMessage } from '@/assistant/conversation/conversation';
import { MARK_NOTE } from '@/assistant/conversation/conversation';

export function MarkingSlot({ message }: { message: AiMessage; index: number }) {
  const mark = message.mark;
  if (!mark) return null;
  return (
    <article aria-label={mark.label} className="flex flex-col gap-1 rounded-xl border border-[var(--line)] p-3">
      <h4 className="text-body font-medium text-[var(--ink)]">{mark.label}</h4>
      {mark.state === 'working' && <p className="text-meta text-[var(--text-2)]">Marking…</p>}
      {mark.state === 'failed' && <p className="text-meta text-[var(--text-2)]">{mark.error}</p>}
      {mark.state === 'done' && message.text && <p className="whitespace-pre-wrap text-body">{message.text}</p>}
      <p className="text-meta text-[var(--text-2)]">{MARK_NOTE}</p>
    </article>
  );
}
