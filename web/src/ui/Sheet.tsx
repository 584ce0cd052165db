// The one side sheet of the kit: a panel along the window's right edge over
// the page, named by its label or title, with the dialog's focus and key
// rules. Modal sheets darken the page and close on a click outside.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { cn } from './cn';
import { dialogKeyDown, useDialogFocus, useEscapeFromOutside, type DialogName } from './Dialog';
import { Scrim } from './Feedback';

export type SheetProps = DialogName & {
  onClose: () => void;
  children: ReactNode;
  /** The page stays usable beside a sheet that is not modal: no backdrop, no focus trap. */
  modal?: boolean;
  /** Marks the sheet modal for assistive technology as well. */
  ariaModal?: boolean;
  /** Where focus goes on opening; the first control when not given. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Focus goes back where it was on closing. */
  restoreFocus?: boolean;
  /** Over the whole window, title bar included, rather than in the page's own layer. */
  overWindow?: boolean;
  /** Width, padding, depth and look of the panel. */
  className?: string;
};

// Sheets open at once (one may open over another): the window's scroll bar
// stays hidden until the last one closes.
let openSheets = 0;
export const SHEET_OPEN_ATTRIBUTE = 'data-side-sheet';

/**
 * The window's own scroll bar is drawn above everything in the page, a sheet
 * along the right edge included; while a sheet is open the window stands
 * still and draws no bar, so the sheet's edge stays clear. The sheet scrolls
 * on its own.
 */
function useWindowBarHidden() {
  useEffect(() => {
    const root = document.documentElement;
    openSheets += 1;
    root.setAttribute(SHEET_OPEN_ATTRIBUTE, '');
    return () => {
      openSheets -= 1;
      if (openSheets === 0) root.removeAttribute(SHEET_OPEN_ATTRIBUTE);
    };
  }, []);
}

export function Sheet({ onClose, children, label, labelledBy, modal = true, ariaModal = false, initialFocus, restoreFocus = true, overWindow = false, className }: SheetProps) {
  const panel = useRef<HTMLElement>(null);
  useWindowBarHidden();
  useDialogFocus(panel, initialFocus, restoreFocus);
  useEscapeFromOutside(panel, onClose, modal);
  const sheet = (
    <>
      {modal && <Scrim open onClose={onClose} />}
      <aside
        ref={panel}
        role="dialog"
        aria-modal={ariaModal ? 'true' : undefined}
        aria-label={label}
        aria-labelledby={labelledBy}
        onKeyDown={(e) => dialogKeyDown(e, panel.current, onClose, modal && ariaModal)}
        className={cn('fixed inset-y-0 right-0 flex max-w-full flex-col gap-4 overflow-y-auto bg-[var(--surface)]', className)}
      >
        {children}
      </aside>
    </>
  );
  return overWindow ? createPortal(sheet, document.body) : sheet;
}
