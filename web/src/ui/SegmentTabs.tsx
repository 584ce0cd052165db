// The segmented tab list pages use to switch their views: arrow keys move
// between tabs (wrapping) and choose as they go, and only the chosen tab is in
// the Tab order, so the list is one stop for keyboard users.
import { useRef, type KeyboardEvent } from 'react';
import { cn } from './cn';

export interface SegmentTab<Id extends string> {
  id: Id;
  label: string;
}

/** The ids a tab and its panel share: `${prefix}-tab-${id}` and `${prefix}-panel-${id}`. */
export const tabId = (prefix: string, id: string) => `${prefix}-tab-${id}`;
export const panelId = (prefix: string, id: string) => `${prefix}-panel-${id}`;

export function SegmentTabs<Id extends string>({
  label,
  prefix,
  tabs,
  current,
  onChoose,
  className,
}: {
  label: string;
  prefix: string;
  tabs: readonly SegmentTab<Id>[];
  current: Id;
  onChoose: (id: Id) => void;
  className?: string;
}) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const onKey = (e: KeyboardEvent) => {
    const by = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!by) return;
    e.preventDefault();
    const at = tabs.findIndex((t) => t.id === current);
    const next = (at + by + tabs.length) % tabs.length;
    onChoose(tabs[next].id);
    refs.current[next]?.focus();
  };
  return (
    <div role="tablist" aria-label={label} className={cn('inline-flex rounded-lg border border-[var(--line)] bg-[var(--surface-2)] p-0.5', className)} onKeyDown={onKey}>
      {tabs.map((t, i) => (
        <button
          key={t.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          id={tabId(prefix, t.id)}
          aria-selected={t.id === current}
          aria-controls={panelId(prefix, t.id)}
          tabIndex={t.id === current ? 0 : -1}
          onClick={() => onChoose(t.id)}
          className={cn(
            'h-7 rounded-md px-3 text-control outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
            t.id === current ? 'bg-[var(--surface)] text-[var(--ink)] shadow-[var(--shadow-thumb)]' : 'text-[var(--text-2)] hover:text-[var(--ink)]',
          )}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}
