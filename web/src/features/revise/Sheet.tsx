// A side sheet over the page, opened by an address parameter: Escape or the
// close button removes the parameter, and focus returns where it was.
import { useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { IconButton, Sheet as KitSheet } from '@/ui';

export function Sheet({ label, line, title, onClose, children, actions }: { label: string; line?: ReactNode; title: ReactNode; onClose: () => void; children: ReactNode; actions?: ReactNode }) {
  const close = useRef<HTMLButtonElement>(null);
  // Over the whole window, title bar included: the page's own layer sits under the bar.
  return (
    <KitSheet
      label={label}
      onClose={onClose}
      initialFocus={close}
      overWindow
      className="z-50 w-[460px] border-l border-[var(--line)] p-5 shadow-[var(--shadow-pop,0_4px_16px_rgb(0_0_0/0.18))]"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-1">
          <span className="text-label text-[var(--text-3)]">{label}</span>
          {line && <span className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">{line}</span>}
          <h2 className="text-section text-[var(--ink)]">{title}</h2>
        </div>
        <IconButton ref={close} label="Close" variant="ghost" size="icon-sm" onClick={onClose}>
          <X className="size-4" />
        </IconButton>
      </div>
      {children}
      {actions && <div className="mt-auto flex flex-wrap gap-2 border-t border-[var(--line)] pt-4">{actions}</div>}
    </KitSheet>
  );
}
