import { AnimatePresence } from 'motion/react';
import { m } from './lazyMotion';
import { Search, X } from 'lucide-react';
import { useId, type InputHTMLAttributes, type ReactNode } from 'react';
import { cn } from './cn';
import { IconButton } from './Button';

export function ProgressBar({ value, label = 'Loading', inline, className }: { value?: number | null; label?: string; inline?: boolean; className?: string }) {
  const determinate = typeof value === 'number' && Number.isFinite(value);
  const share = determinate ? Math.min(1, Math.max(0, value)) : 0;
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={determinate ? 0 : undefined}
      aria-valuemax={determinate ? 100 : undefined}
      aria-valuenow={determinate ? Number((share * 100).toFixed(1)) : undefined}
      className={cn('h-0.5 overflow-hidden bg-[var(--action-tint)]', inline ? 'relative w-full rounded-full' : 'absolute inset-x-0 top-0', className)}
    >
      {determinate ? (
        <div className="h-full bg-[var(--action)] transition-[width]" style={{ width: `${share * 100}%` }} />
      ) : (
        <div className="progress-sweep h-full w-1/3 bg-[var(--action)]" />
      )}
    </div>
  );
}

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden className={cn('skeleton rounded-md bg-[var(--hover)]', className)} />;
}

export function Scrim({ open, onClose, className }: { open: boolean; onClose: () => void; className?: string }) {
  return (
    <AnimatePresence>
      {open && (
        <m.div
          aria-hidden
          tabIndex={-1}
          className={cn('fixed inset-0 z-40 bg-[var(--scrim)]', className)}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.2 }}
          onClick={onClose}
        />
      )}
    </AnimatePresence>
  );
}

export function TextField({ invalid, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }) {
  return (
    <input
      aria-invalid={invalid || undefined}
      className={cn(
        'h-8 w-full rounded-lg border bg-[var(--surface)] px-2.5 text-body text-[var(--ink)] placeholder:text-[var(--text-3)] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
        invalid ? 'border-[var(--warn)]' : 'border-[var(--line-control)]',
        className,
      )}
      {...rest}
    />
  );
}

/** A labelled control; its hint, or its error, is the control's description (`aria-describedby`). */
export function Field({
  label,
  hint,
  error,
  children,
}: {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  children: (id: string, describedBy: string | undefined) => ReactNode;
}) {
  const id = useId();
  const noteId = `${id}-note`;
  const note = error || hint;
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-label text-[var(--text-2)]">
        {label}
      </label>
      {children(id, note ? noteId : undefined)}
      {error ? (
        <p id={noteId} className="text-small text-[var(--warn)]">
          {error}
        </p>
      ) : hint ? (
        <p id={noteId} className="text-small text-[var(--text-3)]">
          {hint}
        </p>
      ) : null}
    </div>
  );
}

export function SearchField({
  value,
  onChange,
  onClear,
  placeholder,
  label,
}: {
  value: string;
  onChange: (value: string) => void;
  onClear?: () => void;
  placeholder?: string;
  label: string;
}) {
  return (
    <div className="relative flex items-center">
      <Search aria-hidden className="pointer-events-none absolute left-2.5 size-4 text-[var(--text-3)]" />
      <input
        type="search"
        aria-label={label}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        className="h-8 w-full rounded-lg border border-[var(--line-control)] bg-[var(--surface)] pl-8 pr-8 text-body text-[var(--ink)] placeholder:text-[var(--text-3)] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)] [&::-webkit-search-cancel-button]:hidden"
      />
      {value !== '' && (
        <IconButton label={`Clear ${label.toLowerCase()}`} size="icon-xs" className="absolute right-0.5" onClick={() => (onClear ? onClear() : onChange(''))}>
          <X className="size-3.5" />
        </IconButton>
      )}
    </div>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
}

export function SegmentedControl<T extends string>({
  value,
  options,
  label,
  size = 'default',
  tone = 'loud',
  onChange,
  isOn,
}: {
  value?: T;
  options: Array<SegmentOption<T>>;
  label: string;
  size?: 'sm' | 'default';
  tone?: 'loud' | 'quiet';
  onChange: (value: T) => void;
  isOn?: (value: T) => boolean;
}) {
  return (
    <div role="group" aria-label={label} className={cn('inline-flex rounded-lg bg-[var(--surface-2)] p-0.5 border border-[var(--line)]', size === 'sm' ? 'h-7' : 'h-8')}>
      {options.map((option) => {
        const on = isOn ? isOn(option.value) : option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            aria-pressed={on}
            onClick={() => onChange(option.value)}
            className={cn(
              'rounded-md px-2.5 text-control outline-none transition-colors focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
              on
                ? tone === 'loud'
                  ? 'bg-[var(--surface)] text-[var(--ink)] shadow-[var(--shadow-thumb)]'
                  : 'bg-[var(--surface)] text-[var(--ink)] shadow-[var(--shadow-thumb)]'
                : 'text-[var(--text-2)] hover:text-[var(--ink)]',
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export function OnOffSwitch({ on, onChange, label, size }: { on: boolean; onChange: (on: boolean) => void; label: string; size?: 'sm' | 'default' }) {
  return (
    <SegmentedControl
      label={label}
      size={size}
      tone="quiet"
      value={on ? 'on' : 'off'}
      options={[
        { value: 'off', label: 'Off' },
        { value: 'on', label: 'On' },
      ]}
      onChange={(v) => {
        const next = v === 'on';
        if (next !== on) onChange(next);
      }}
    />
  );
}

export function StatTile({ label, value, sub, size = 'page', urgent, to }: { label: ReactNode; value: ReactNode; sub?: ReactNode; size?: 'page' | 'hero'; urgent?: boolean; to?: string }) {
  const body = (
    <>
      <span className={cn(size === 'hero' ? 'text-numeral' : 'text-stat', urgent ? 'text-[var(--urgent)]' : 'text-[var(--ink)]')}>{value}</span>
      <span className="text-label text-[var(--text-2)]">{label}</span>
      {sub && <span className="text-small text-[var(--text-3)]">{sub}</span>}
    </>
  );
  const cls = 'flex flex-col gap-0.5 px-4 [&:not(:first-child)]:border-l [&:not(:first-child)]:border-[var(--line)]';
  return to ? (
    <a href={`#${to}`} className={cn(cls, 'rounded-md hover:bg-[var(--hover)]')}>
      {body}
    </a>
  ) : (
    <div className={cls}>{body}</div>
  );
}
