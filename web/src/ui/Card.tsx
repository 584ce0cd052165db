import type { HTMLAttributes, ReactNode } from 'react';
import { cn } from './cn';

export type CardTier = 'hero' | 'standard' | 'feature' | 'quiet' | 'well';

const TIER: Record<CardTier, string> = {
  hero: 'bg-[var(--surface)] shadow-[var(--shadow-card)] rounded-[var(--radius)] p-[var(--pad-hero)] gap-[var(--pad-hero)] [--page:var(--surface)]',
  feature: 'bg-[var(--surface)] shadow-[var(--shadow-card)] rounded-[var(--radius)] p-[var(--pad-hero)] gap-[var(--pad-hero)] [--page:var(--surface)]',
  standard: 'bg-[var(--surface)] shadow-[var(--shadow-card)] rounded-[var(--radius)] p-[var(--pad-card)] gap-[var(--pad-card)] [--page:var(--surface)]',
  quiet: '',
  well: 'bg-[var(--surface-2)] rounded-[var(--radius)] p-[var(--pad-card)] gap-[var(--pad-card)] [--page:var(--surface-2)]',
};

export function Card({ tier = 'standard', size, className, ...rest }: HTMLAttributes<HTMLDivElement> & { tier?: CardTier; size?: 'sm' }) {
  return (
    <div
      data-tier={tier === 'feature' ? 'hero' : tier}
      className={cn('flex flex-col', TIER[tier], size === 'sm' && tier !== 'quiet' && '!p-[var(--pad-card-sm)] !gap-[var(--pad-card-sm)]', className)}
      {...rest}
    />
  );
}

// Text goes in a paragraph; anything else (a meter, a list) in a block of its own.
function CardBody({ children }: { children: ReactNode }) {
  const cls = 'max-w-[68ch] text-body text-[var(--text-2)]';
  return typeof children === 'string' || typeof children === 'number' ? <p className={cls}>{children}</p> : <div className={cls}>{children}</div>;
}

export function AlertCard({ title, body, action, className }: { title: ReactNode; body?: ReactNode; action?: ReactNode; className?: string }) {
  return (
    <div role="alert" className={cn('flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] bg-[var(--surface)] p-[var(--pad-card)] shadow-[var(--shadow-card)]', className)}>
      <p className="text-body-strong text-[var(--warn)]">{title}</p>
      {body && <CardBody>{body}</CardBody>}
      {action && <div className="mt-1 flex gap-2">{action}</div>}
    </div>
  );
}

export function NoteCard({ title, body, action, className }: { title: ReactNode; body?: ReactNode; action?: ReactNode; className?: string }) {
  return (
    <div role="note" className={cn('flex flex-col gap-2 rounded-[var(--radius)] bg-[var(--surface-2)] p-[var(--pad-card)]', className)}>
      <p className="text-body-strong text-[var(--ink)]">{title}</p>
      {body && <CardBody>{body}</CardBody>}
      {action && <div className="mt-1 flex gap-2">{action}</div>}
    </div>
  );
}

export function EmptyState({
  title,
  body,
  action,
  align = 'left',
  layout = 'stack',
}: {
  title: ReactNode;
  body?: ReactNode;
  action?: ReactNode;
  align?: 'left' | 'center';
  layout?: 'stack' | 'split';
}) {
  return (
    <div
      className={cn(
        'flex gap-3',
        layout === 'split' ? 'flex-row items-center justify-between' : 'flex-col',
        align === 'center' && layout === 'stack' && 'items-center text-center',
      )}
    >
      <div className="flex flex-col gap-1">
        <p className="text-body text-[var(--ink)]">{title}</p>
        {body && <p className="max-w-[68ch] text-body text-[var(--text-2)]">{body}</p>}
      </div>
      {action && <div className="flex gap-2">{action}</div>}
    </div>
  );
}

export function PageHeader({
  title,
  meta,
  crumb,
  actions,
  onBand,
}: {
  title: ReactNode;
  meta?: ReactNode;
  crumb?: ReactNode;
  actions?: ReactNode;
  onBand?: boolean;
}) {
  return (
    <header className={cn('flex items-end justify-between gap-4 pb-2', onBand && 'on-band')}>
      <div className="flex min-w-0 flex-col gap-1">
        {crumb && <div className="text-small text-[var(--text-3)]">{crumb}</div>}
        <h1 className="text-title text-[var(--ink)]">{title}</h1>
        {meta && <div className="text-small text-[var(--text-2)]">{meta}</div>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </header>
  );
}

export function SectionHeader({ title, meta, action }: { title: ReactNode; meta?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3">
      <div className="flex items-baseline gap-2">
        <h2 className="text-section text-[var(--ink)]">{title}</h2>
        {meta && <span className="text-small tabular-nums text-[var(--text-3)]">{meta}</span>}
      </div>
      {action}
    </div>
  );
}

export function SectionLabel({ children }: { children: ReactNode }) {
  return <p className="text-label text-[var(--text-3)]">{children}</p>;
}

export function DefinitionList({ rows }: { rows: Array<[ReactNode, ReactNode]> }) {
  return (
    <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-2 text-small">
      {rows.map(([term, value], i) => (
        <div key={i} className="contents">
          <dt className="text-[var(--text-2)]">{term}</dt>
          <dd className="text-right text-[var(--ink)]">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function PageGrid({ children }: { children: ReactNode }) {
  return <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-12">{children}</div>;
}
