import type { HTMLAttributes, ReactNode } from 'react';
import { cn } from './cn';
import { toneClasses, type Tone } from './tones';
import { CONNECTION_CLASS, CONNECTION_LABEL, type ConnectionState } from './connection';

export type BadgeVariant = 'neutral' | 'action' | 'good' | 'warn' | 'urgent' | 'rule';

const BADGE: Record<BadgeVariant, string> = {
  neutral: 'bg-[var(--surface-2)] text-[var(--text-2)] border border-[var(--line)]',
  action: 'bg-[var(--action-tint)] text-[var(--action-text)]',
  good: 'bg-[var(--good-tint)] text-[var(--good)]',
  warn: 'bg-[var(--warn-tint)] text-[var(--warn)]',
  urgent: 'bg-[var(--urgent-tint)] text-[var(--urgent)]',
  rule: 'bg-[var(--ink)] text-[var(--on-ink)]',
};

export function Badge({ variant = 'neutral', className, children, ...rest }: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) {
  return (
    <span
      className={cn('inline-flex h-5 items-center gap-1 whitespace-nowrap rounded-full px-2 text-chip [&_svg]:size-3', BADGE[variant], className)}
      {...rest}
    >
      {wrapIcons(children)}
    </span>
  );
}

function wrapIcons(children: ReactNode): ReactNode {
  // Icons in a badge are decoration; the text says it all.
  return <span className="contents [&_svg]:pointer-events-none" aria-hidden={false}>{children}</span>;
}

export function StatusBadge({ tone, children }: { tone: BadgeVariant; children: ReactNode }) {
  return <Badge variant={tone}>{children}</Badge>;
}

export function AssessmentStatusChip({ status, overdue }: { status: 'todo' | 'doing' | 'submitted' | 'marked'; overdue?: boolean }) {
  if (overdue && (status === 'todo' || status === 'doing')) return <Badge variant="urgent">Overdue</Badge>;
  const label = { todo: 'Not started', doing: 'In progress', submitted: 'Submitted', marked: 'Marked' }[status];
  return <Badge>{label}</Badge>;
}

export function UnitChip({ tone, children, className }: { tone?: Tone; children: ReactNode; className?: string }) {
  return (
    <span className={cn('inline-flex h-5 items-center rounded-md px-1.5 text-mono', toneClasses(tone, 'chip'), className)}>{children}</span>
  );
}

export function ToneDot({ tone, text }: { tone?: Tone; text?: string }) {
  return (
    <span className="inline-flex items-center gap-1.5">
      <span aria-hidden className={cn('size-2 shrink-0 rounded-full', toneClasses(tone, 'dot'))} />
      {text !== undefined && <span className="text-mono text-[var(--text-2)]">{text}</span>}
    </span>
  );
}

export function ConnectionText({ state, text, detail }: { state: ConnectionState; text?: string; detail?: string }) {
  return (
    <span className={cn('inline-flex items-center gap-1.5 text-small', CONNECTION_CLASS[state])}>
      <span aria-hidden className="size-[7px] shrink-0 rounded-full bg-current" />
      <span>
        {text ?? CONNECTION_LABEL[state]}
        {detail ? ` · ${detail}` : ''}
      </span>
    </span>
  );
}
