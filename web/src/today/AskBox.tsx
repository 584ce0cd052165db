import { useState } from 'react';
import { Sparkles } from 'lucide-react';
import { useAssistantOpen } from '@/chrome/AssistantOpen';
import { Button } from '@/ui';
import type { Starter } from './dayRules';

/** The question box under the heading: a starter only fills it; asking hands the question to Pim's panel. */
export function AskBox({ starters }: { starters: Starter[] }) {
  const [text, setText] = useState('');
  const { openAssistant } = useAssistantOpen();
  const ask = () => {
    const prompt = text.trim();
    if (!prompt) return;
    openAssistant({ where: 'panel', prompt });
    setText('');
  };
  return (
    <div className="flex flex-col gap-2">
      <form
        className="flex items-center gap-2 rounded-[var(--radius)] border border-[var(--line-control)] bg-[var(--surface)] px-3 py-2 shadow-[var(--shadow-card)]"
        onSubmit={(event) => {
          event.preventDefault();
          ask();
        }}
      >
        <Sparkles aria-hidden className="size-4 shrink-0 text-[var(--text-3)]" />
        <input
          aria-label="Ask Pim"
          placeholder="Ask Pim about your units, deadlines or notes"
          value={text}
          onChange={(event) => setText(event.target.value)}
          className="min-w-0 flex-1 bg-transparent text-body text-[var(--ink)] outline-none placeholder:text-[var(--text-3)]"
        />
        <Button type="submit" size="sm" disabled={text.trim() === ''}>
          Ask
        </Button>
      </form>
      <div className="flex flex-wrap gap-2">
        {starters.map((s) => (
          <Button key={s.label} variant="secondary" size="xs" onClick={() => setText(s.text)}>
            {s.label}
          </Button>
        ))}
      </div>
    </div>
  );
}
