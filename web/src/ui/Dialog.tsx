// The one modal dialog of the kit: a window-wide layer with a backdrop, the
// dialog named by its title, focus moved in on opening, kept inside while it
// is open and given back on closing, and Escape to close. The side sheet
// shares its focus and key rules.
import { useEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import type { MotionStyle } from 'motion/react';
import { m } from './lazyMotion';
import { cn } from './cn';
import { PALETTE_TWEEN, QUICK_TWEEN, useFlat, useMotionAllowed } from './motion';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The dialog's accessible name: the id of its title, or a label when it shows none. */
export type DialogName = { labelledBy: string; label?: undefined } | { label: string; labelledBy?: undefined };

// WebKit gives no focus to a button or link that is clicked, so a dialog opened
// with the mouse found the page's body active and gave focus back to it: the
// control last pressed stands in for the one that had focus.
let lastPressed: WeakRef<HTMLElement> | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener(
    'pointerdown',
    (e) => {
      const control = e.target instanceof Element ? e.target.closest<HTMLElement>(FOCUSABLE) : null;
      lastPressed = control ? new WeakRef(control) : null;
    },
    true,
  );
}

/** What had focus, or was last pressed when nothing had it: where focus goes back to. */
function opener(): Element | null {
  const active = document.activeElement;
  if (active && active !== document.body) return active;
  const pressed = lastPressed?.deref();
  return pressed?.isConnected ? pressed : active;
}

/**
 * Moves focus into the panel on opening (to `initial`, else its first control)
 * and, when `restore` holds, back to what had it on closing.
 */
export function useDialogFocus(panel: RefObject<HTMLElement | null>, initial?: RefObject<HTMLElement | null>, restore = true): void {
  const first = useRef(initial);
  useEffect(() => {
    const back = opener();
    const own = panel.current;
    const target = first.current?.current ?? own?.querySelector<HTMLElement>(FOCUSABLE) ?? null;
    target?.focus();
    return () => {
      // Focus that something else took on purpose while this closed stays there.
      const now = document.activeElement;
      const lost = now === null || now === document.body || (own?.contains(now) ?? false);
      if (restore && lost && back instanceof HTMLElement && back.isConnected) back.focus();
    };
    // Focus moves once per opening.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// The open dialogs and sheets, the newest last: only it answers Escape
// pressed outside every one of them.
const open: Array<RefObject<HTMLElement | null>> = [];

/**
 * Closes on Escape pressed while focus is outside the surface (on the page
 * or nowhere), when it is the newest open one. Keys pressed inside are the
 * business of `dialogKeyDown`.
 */
export function useEscapeFromOutside(surface: RefObject<HTMLElement | null>, onClose: () => void, enabled = true): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!enabled) return;
    open.push(surface);
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || open[open.length - 1] !== surface) return;
      const inside = e.target instanceof Node && !!surface.current?.contains(e.target);
      if (inside) return;
      e.preventDefault();
      close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      open.splice(open.indexOf(surface), 1);
    };
  }, [surface, enabled]);
}

/**
 * The key rules of a dialog or sheet: Escape closes it unless a control inside
 * took the key first, and with `trap` Tab stays among its controls.
 */
export function dialogKeyDown(e: KeyboardEvent, panel: HTMLElement | null, onClose: () => void, trap: boolean): void {
  if (e.defaultPrevented) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    onClose();
    return;
  }
  if (!trap || e.key !== 'Tab' || !panel) return;
  const controls = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex !== -1 && !el.closest('[hidden], [inert]'));
  if (controls.length === 0) {
    e.preventDefault();
    return;
  }
  const at = controls.indexOf(document.activeElement as HTMLElement);
  if (e.shiftKey && at <= 0) {
    e.preventDefault();
    controls[controls.length - 1].focus();
  } else if (!e.shiftKey && at === controls.length - 1) {
    e.preventDefault();
    controls[0].focus();
  }
}

export type DialogProps = DialogName & {
  onClose: () => void;
  children: ReactNode;
  describedBy?: string;
  /** Where focus goes on opening; the first control when not given. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** The panel's look and size. */
  className?: string;
  style?: MotionStyle;
  /** Where the panel sits in the window-wide layer, and the layer's depth. */
  layerClassName?: string;
  /** The backdrop's look, over the whole layer. */
  backdropClassName?: string;
  /** A click on the backdrop closes the dialog; off where a half-filled form would be lost. */
  closeOnBackdrop?: boolean;
  /** The material the surfaces test holds solid. */
  material?: string;
  /** The popover entrance: fade and a slight scale, and flat materials when asked. */
  animated?: boolean;
  /** Keys the dialog's content handles first; a handled key is marked with preventDefault. */
  onKeyDown?: (e: KeyboardEvent) => void;
  /**
   * Over the whole window, title bar included. A page's own layer makes a
   * stacking order (and may be moved), so a layer left inside it sits under
   * the title bar and is placed against the page rather than the window.
   */
  overWindow?: boolean;
};

export function Dialog({
  onClose,
  children,
  label,
  labelledBy,
  describedBy,
  initialFocus,
  className,
  style,
  layerClassName = 'z-[60] flex items-start justify-center',
  backdropClassName = 'bg-[var(--scrim)]',
  closeOnBackdrop = true,
  material,
  animated = false,
  onKeyDown,
  overWindow = false,
}: DialogProps) {
  const layer = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const allowed = useMotionAllowed();
  const flat = useFlat();
  useDialogFocus(panel, initialFocus);
  useEscapeFromOutside(layer, onClose);
  const fade = animated ? { initial: { opacity: 0 }, animate: { opacity: 1 }, exit: { opacity: 0 }, transition: { duration: 0.2 } } : {};
  const grow = animated
    ? {
        initial: { opacity: 0, scale: allowed ? 0.96 : 1 },
        animate: { opacity: 1, scale: 1 },
        exit: { opacity: 0, scale: allowed ? 0.96 : 1 },
        transition: allowed ? PALETTE_TWEEN : QUICK_TWEEN,
      }
    : {};
  const dialog = (
    <div
      ref={layer}
      className={cn('fixed inset-0', layerClassName)}
      onKeyDown={(e) => {
        onKeyDown?.(e);
        dialogKeyDown(e, panel.current, onClose, true);
      }}
    >
      <m.div aria-hidden className={cn('absolute inset-0', backdropClassName)} onClick={closeOnBackdrop ? onClose : undefined} {...fade} />
      <m.div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        data-material={material}
        className={cn(className, animated && flat && 'flat')}
        style={style}
        {...grow}
      >
        {children}
      </m.div>
    </div>
  );
  return overWindow ? createPortal(dialog, document.body) : dialog;
}
