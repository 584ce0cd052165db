import { useRef, useState } from 'react';
import { useAssistantOpen } from '@/domain/assistant/AssistantOpen';
import { Composer } from '@/parts/composer/Composer';
import { Button } from '@/ui';
import type { Starter } from './dayRules';

/**
 * The question box under the heading: the assistant's composer, taking
 * pictures rather than files. A starter only fills it; asking hands the
 * question and its pictures to Pim's panel, and a question the panel does not
 * take comes back into the box.
 */
export function AskBox({ starters }: { starters: Starter[] }) {
  const [text, setText] = useState('');
  const box = useRef<HTMLTextAreaElement>(null);
  const { openAssistant } = useAssistantOpen();
  const send = (question: string, images: string[]) =>
    new Promise<boolean>((settled) => openAssistant({ where: 'panel', ask: { text: question, images }, settled }));
  const fill = (value: string) => {
    setText(value);
    requestAnimationFrame(() => {
      const el = box.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(value.length, value.length);
    });
  };
  return (
    <div className="flex flex-col gap-2">
      <Composer
        draft={text}
        setDraft={setText}
        busy={false}
        onStop={() => undefined}
        onSend={send}
        placeholder="Ask about your units, files and notes"
        label="Ask Pim"
        inputRef={box}
      />
      <div role="group" aria-label="Suggestions" className="flex flex-wrap gap-2">
        {starters.map((s) => (
          <Button key={s.label} variant="secondary" size="xs" title={s.text} onClick={() => fill(s.text)}>
            {s.label}
          </Button>
        ))}
      </div>
    </div>
  );
}
