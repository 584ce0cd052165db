import { forwardRef, useState, type ButtonHTMLAttributes, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { cn } from './cn';
import { useMotionAllowed } from './motion';
import { platformText } from '@/platform/platformWords';

export type ButtonVariant =
  | 'default'
  | 'primary'
  | 'secondary'
  | 'outline'
  | 'ghost'
  | 'text'
  | 'feature'
  | 'destructive'
  | 'destructive-solid'
  | 'link';
export type ButtonSize = 'xs' | 'sm' | 'default' | 'lg' | 'icon-xs' | 'icon-sm' | 'icon' | 'icon-lg';

const VARIANT: Record<ButtonVariant, string> = {
  default: 'bg-[var(--action)] text-[var(--action-ink)] hover:bg-[var(--action-hover)] active:bg-[var(--action-pressed)] shadow-[0_1px_0_var(--action-edge)_inset,0_1px_2px_rgb(0_0_0/0.12)]',
  primary: '',
  feature: '',
  'destructive-solid': '',
  secondary: 'bg-[var(--surface)] text-[var(--ink)] border border-[var(--line-control)] hover:bg-[var(--hover)] active:bg-[var(--pressed)] shadow-[0_1px_1px_rgb(0_0_0/0.04)]',
  outline: '',
  destructive: '',
  ghost: 'text-[var(--text)] hover:bg-[var(--hover)] active:bg-[var(--pressed)]',
  text: 'text-[var(--link)] hover:bg-[var(--hover)] !px-1.5',
  link: 'text-[var(--link)] hover:underline underline-offset-2 !h-auto !px-0',
};
VARIANT.primary = VARIANT.default;
VARIANT.feature = VARIANT.default;
VARIANT['destructive-solid'] = VARIANT.default;
VARIANT.outline = VARIANT.secondary;
VARIANT.destructive = VARIANT.secondary;

const SIZE: Record<ButtonSize, string> = {
  xs: 'h-7 px-2.5 gap-1.5',
  sm: 'h-7 px-2.5 gap-1.5',
  default: 'h-8 px-3 gap-2',
  lg: 'h-10 px-4 gap-2',
  'icon-xs': 'size-7 justify-center',
  'icon-sm': 'size-7 justify-center',
  icon: 'size-8 justify-center',
  'icon-lg': 'size-10 justify-center',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

/** Pressed feedback for any control: pointer capture, or Space/Enter held (not auto-repeat). */
export function usePressed(disabled?: boolean) {
  const [pressed, setPressed] = useState(false);
  const end = () => setPressed(false);
  return {
    pressed: pressed && !disabled,
    handlers: {
      onPointerDown: (e: PointerEvent<HTMLElement>) => {
        if (disabled || e.button !== 0) return;
        try {
          e.currentTarget.setPointerCapture?.(e.pointerId);
        } catch {
          // capture is a nicety
        }
        setPressed(true);
      },
      onPointerUp: end,
      onPointerCancel: end,
      onLostPointerCapture: end,
      onBlur: end,
      onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
        if (disabled || e.repeat) return;
        if (e.key === ' ' || e.key === 'Enter') setPressed(true);
      },
      onKeyUp: (e: KeyboardEvent<HTMLElement>) => {
        if (e.key === ' ' || e.key === 'Enter') setPressed(false);
      },
    },
  };
}

function chain<E>(a: ((e: E) => void) | undefined, b: (e: E) => void) {
  return (e: E) => {
    a?.(e);
    b(e);
  };
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'default', size = 'default', className, disabled, type = 'button', children, ...rest },
  ref,
) {
  const { pressed, handlers } = usePressed(disabled);
  const allowed = useMotionAllowed();
  const popup = rest['aria-haspopup'] !== undefined && rest['aria-haspopup'] !== false;
  return (
    <button
      ref={ref}
      type={type}
      data-slot="button"
      data-pressed={pressed ? '' : undefined}
      disabled={disabled}
      {...rest}
      onPointerDown={chain(rest.onPointerDown, handlers.onPointerDown)}
      onPointerUp={chain(rest.onPointerUp, handlers.onPointerUp)}
      onPointerCancel={chain(rest.onPointerCancel, handlers.onPointerCancel)}
      onLostPointerCapture={chain(rest.onLostPointerCapture, handlers.onLostPointerCapture)}
      onBlur={chain(rest.onBlur, handlers.onBlur)}
      onKeyDown={chain(rest.onKeyDown, handlers.onKeyDown)}
      onKeyUp={chain(rest.onKeyUp, handlers.onKeyUp)}
      className={cn(
        'inline-flex shrink-0 select-none items-center whitespace-nowrap rounded-lg text-control transition-[background-color,color,transform,box-shadow] duration-100 outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)] focus-visible:ring-offset-1 focus-visible:ring-offset-[var(--surface)] [&_svg]:shrink-0',
        VARIANT[variant],
        SIZE[size],
        disabled && '!pointer-events-none !text-[var(--text-3)] !shadow-none opacity-70',
        pressed && allowed && !popup && 'scale-[0.99]',
        className,
      )}
    >
      {children}
    </button>
  );
});

/**
 * A key cap beside a control's label, in this platform's words. It is hidden
 * from assistive technology: the control carries the shortcut itself as
 * `aria-keyshortcuts` (see `ariaKeys`), so its name stays its label.
 */
export function KeyHint({ children }: { children: ReactNode }) {
  return (
    <kbd aria-hidden className="inline-flex h-5 min-w-5 items-center justify-center rounded-[5px] border border-[var(--line)] bg-[var(--surface-2)] px-1 text-kbd text-[var(--text-3)]">
      {typeof children === 'string' ? platformText(children) : children}
    </kbd>
  );
}

/**
 * A control with its key hint drawn over its right end but outside it, so
 * that the control's text, and with it its name, stays its label alone (the
 * hint would otherwise be visible text the name does not contain). The
 * control carries the shortcut as `aria-keyshortcuts`; the hint is only seen.
 */
export function HintedControl({ hint, children, className }: { hint?: string | null; children: ReactNode; className?: string }) {
  return (
    <div className={cn('relative flex w-full', className)}>
      {children}
      {hint && (
        <span className="pointer-events-none absolute right-2.5 top-1/2 flex -translate-y-1/2">
          <KeyHint>{hint}</KeyHint>
        </span>
      )}
    </div>
  );
}

export interface IconButtonProps extends Omit<ButtonProps, 'aria-label'> {
  label: string;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, size = 'icon-sm', variant = 'ghost', title, ...rest },
  ref,
) {
  return <Button ref={ref} aria-label={label} title={title ?? label} size={size} variant={variant} {...rest} />;
});

export interface BusyButtonProps extends ButtonProps {
  busy?: boolean;
  busyLabel?: string;
}

export function BusyButton({ busy, busyLabel, disabled, children, ...rest }: BusyButtonProps) {
  return (
    <Button disabled={disabled || busy} aria-busy={busy || undefined} {...rest}>
      {busy && busyLabel ? busyLabel : children}
    </Button>
  );
}
