// A marking message in the chat, drawn by the marking views' card.
import type { AiMessage } from '@/domain/assistant/conversation/conversation';
import { ChatMarkingCard } from '@/parts/assignment/ChatMarking';

export function MarkingSlot({ message }: { message: AiMessage }) {
  if (!message.mark) return null;
  return (
    <article aria-label={message.mark.label} className="rounded-xl border border-[var(--line)] p-3">
      <ChatMarkingCard mark={message.mark} />
    </article>
  );
}
