// The building blocks every settings section shares: the undo notice, the
// setting row, the connection card, the inline form, the confirmation, the
// how-to steps and the essentials summary.
import { Children, createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { MoreHorizontal } from 'lucide-react';
import { Button, ConnectionText, ProgressBar, TextField, cn, platformText, useMotionAllowed, type ConnectionState } from '@/ui';
import { openUrl } from '@/platform/shell/opener';
import type { Fix } from '@/domain/ai/problems';
import type { Essentials } from './text';

// ------------------------------------------------------------------ undo notice

type ShowNotice = (message: string, undo?: () => void) => void;
const NoticeContext = createContext<ShowNotice>(() => {});
export const useNotice = () => useContext(NoticeContext);
export const NOTICE_MS = 6_000;

export function NoticeProvider({ children }: { children: ReactNode }) {
  const [notice, setNotice] = useState<{ id: number; message: string; undo?: () => void } | null>(null);
  const [hovered, setHovered] = useState(false);
  const nextId = useRef(0);
  const motion = useMotionAllowed();
  const show = useCallback<ShowNotice>((message, undo) => {
    nextId.current += 1;
    setNotice({ id: nextId.current, message, undo });
  }, []);
  useEffect(() => {
    if (!notice || hovered) return;
    const timer = setTimeout(() => setNotice((now) => (now?.id === notice.id ? null : now)), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, hovered]);
  return (
    <NoticeContext.Provider value={show}>
      {children}
      <div role="status" aria-live="polite" className="pointer-events-none fixed inset-x-0 bottom-6 z-40 flex justify-center">
        {notice && (
          <div
            key={notice.id}
            onPointerEnter={() => setHovered(true)}
            onPointerLeave={() => setHovered(false)}
            className={cn(
              'pointer-events-auto flex items-center gap-3 rounded-lg border border-[var(--line)] bg-[var(--surface)] px-4 py-2 text-small text-[var(--ink)] shadow-[var(--shadow-pop,0_4px_16px_rgb(0_0_0/0.18))]',
              motion ? 'notice-rise' : 'notice-fade',
            )}
          >
            <span>{notice.message}</span>
            {notice.undo && (
              <Button
                variant="text"
                size="xs"
                onClick={() => {
                  notice.undo?.();
                  setNotice(null);
                }}
              >
                Undo
              </Button>
            )}
          </div>
        )}
      </div>
    </NoticeContext.Provider>
  );
}

// ------------------------------------------------------------------ setting row

export function SettingRow({ label, description, control, htmlFor }: { label: ReactNode; description?: ReactNode; control: ReactNode; htmlFor?: string }) {
  return (
    <div className="flex items-center justify-between gap-6 py-3 [&+&]:border-t [&+&]:border-[var(--line)]">
      <div className="flex min-w-0 flex-col gap-0.5">
        {htmlFor ? (
          <label htmlFor={htmlFor} className="text-body text-[var(--ink)]">
            {label}
          </label>
        ) : (
          <span className="text-body text-[var(--ink)]">{label}</span>
        )}
        {description && <span className="text-small text-[var(--text-2)]">{description}</span>}
      </div>
      <div className="shrink-0">{control}</div>
    </div>
  );
}

// ------------------------------------------------------------------ essentials

export function EssentialsSummary({ summary }: { summary: Essentials }) {
  // The page shows more connection rows than the three the count is about,
  // so each segment carries the name of the essential it stands for.
  return (
    <div className="flex items-center gap-2" title={summary.tooltip} data-testid="essentials">
      <ul className="flex gap-0.5" aria-label="Essentials">
        {summary.segments.map((segment) => (
          <li
            key={segment.name}
            title={segment.label}
            aria-label={segment.label}
            className={cn(
              'h-1.5 w-5 rounded-full border',
              segment.state === 'connected' && 'border-transparent bg-[var(--good,#2e9d5b)]',
              segment.state === 'attention' && 'border-transparent bg-[var(--warn,#c98a12)]',
              segment.state === 'off' && 'border-[var(--line)] bg-transparent',
            )}
          />
        ))}
      </ul>
      <span className="text-small tabular-nums text-[var(--text-2)]">{summary.text}</span>
    </div>
  );
}

// ------------------------------------------------------------------ inline form

export interface InlineFormProps {
  label: string;
  name: string;
  value: string;
  onChange: (value: string) => void;
  onSubmit: () => void;
  placeholder?: string;
  secret?: boolean;
  submitLabel: string;
  busy?: boolean;
  onCancel: () => void;
  extra?: ReactNode;
  children?: ReactNode;
}

export function InlineForm({ label, name, value, onChange, onSubmit, placeholder, secret, submitLabel, busy, onCancel, extra, children }: InlineFormProps) {
  const box = useRef<HTMLDivElement>(null);
  const opened = useRef(value);
  useLayoutEffect(() => {
    const input = box.current?.querySelector('input');
    input?.focus();
    input?.select();
  }, []);
  // Closing the form forgets what was typed.
  const latestChange = useRef(onChange);
  latestChange.current = onChange;
  useEffect(() => () => latestChange.current(''), []);
  return (
    <form
      className="flex flex-col gap-3 border-t border-[var(--line)] pt-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy) onSubmit();
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        if (busy) return;
        if (value === '' || value === opened.current) {
          e.preventDefault();
          onCancel();
        }
      }}
    >
      {children}
      <div ref={box} className="flex flex-col gap-1">
        <label htmlFor={`setup-${name}`} className="text-small text-[var(--text-2)]">
          {label}
        </label>
        <TextField
          id={`setup-${name}`}
          name={name}
          type={secret ? 'password' : 'text'}
          value={value}
          placeholder={placeholder}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          disabled={busy}
          onChange={(e) => onChange(e.target.value)}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button type="submit" size="sm" disabled={busy}>
          {busy ? 'Checking' : submitLabel}
        </Button>
        {extra}
        <Button type="button" size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

// ------------------------------------------------------------------ confirmation

export function Confirmation({
  question,
  detail,
  confirmLabel,
  keepLabel = 'Keep it',
  flush,
  onConfirm,
  onCancel,
}: {
  question: string;
  detail: string;
  confirmLabel: string;
  keepLabel?: string;
  flush?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const keep = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => keep.current?.focus(), []);
  return (
    <div className={cn('flex flex-col gap-2', !flush && 'border-t border-[var(--line)] pt-3')}>
      <p className="text-body font-semibold text-[var(--ink)]">{question}</p>
      <p className="text-small text-[var(--text-2)]">{detail}</p>
      <div className="flex gap-2">
        <Button size="sm" variant="destructive" onClick={onConfirm}>
          {confirmLabel}
        </Button>
        <Button ref={keep} size="sm" variant="ghost" onClick={onCancel}>
          {keepLabel}
        </Button>
      </div>
    </div>
  );
}

// ------------------------------------------------------------------ how-to steps

export async function openInBrowser(url: string, say: (text: string) => void): Promise<void> {
  if (!/^https:\/\//i.test(url)) return;
  try {
    await openUrl(url);
  } catch {
    try {
      await navigator.clipboard.writeText(url);
      say("Tessel couldn't open it, so the link is copied. Paste it into your browser.");
    } catch {
      say("Tessel couldn't open it. Open your browser and follow the steps above.");
    }
  }
}

export function HowTo({ steps, button, url }: { steps: string[]; button?: string; url?: string }) {
  const [said, setSaid] = useState<string | null>(null);
  return (
    <div className="flex flex-col gap-1.5">
      <p className="text-small font-semibold text-[var(--ink)]">How to get it</p>
      <ol className="list-decimal pl-5 text-small text-[var(--text-2)]">
        {steps.map((step) => (
          <li key={step}>{platformText(step)}</li>
        ))}
      </ol>
      {button && url && (
        <div>
          <Button type="button" size="xs" variant="outline" onClick={() => void openInBrowser(url, setSaid)}>
            {button}
          </Button>
        </div>
      )}
      {said && <p className="text-small text-[var(--text-2)]">{said}</p>}
    </div>
  );
}

export function FixLine({ fix }: { fix: Fix }) {
  return (
    <div className="flex flex-col gap-0.5">
      <p className="text-small font-semibold text-[var(--warn-ink,var(--warn,#b7791f))]">{platformText(fix.title)}</p>
      <p className="text-small text-[var(--text-2)]">{platformText(fix.body)}</p>
    </div>
  );
}

// ------------------------------------------------------------------ connection card

export interface MenuItem {
  label: string;
  onSelect: () => void;
}

export interface ConnectionCardProps {
  id: string;
  mark: string;
  name: string;
  status: ConnectionState;
  detail?: string;
  benefit: ReactNode;
  found?: string;
  leaves: string;
  action?: ReactNode;
  menu?: MenuItem[];
  fix?: Fix | null;
  passed?: string | null;
  busy?: boolean;
  flat?: boolean;
  children?: ReactNode;
}

export function ConnectionCard({ id, mark, name, status, detail, benefit, found, leaves, action, menu = [], fix, passed, busy, flat, children }: ConnectionCardProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  const actions = useRef<HTMLDivElement>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuId = useId();
  // A closed form leaves `false` behind: only rendered children count.
  const open = Children.toArray(children).length > 0;
  const hadChildren = useRef(open);
  useEffect(() => {
    const has = open;
    if (hadChildren.current && !has && (document.activeElement === document.body || document.activeElement === null)) {
      const button = actions.current?.querySelector<HTMLButtonElement>('button:not([disabled])');
      (button ?? heading.current)?.focus();
    }
    hadChildren.current = has;
  });
  return (
    <section
      aria-labelledby={`connection-${id}`}
      data-card={id}
      className={cn(
        'relative flex flex-col gap-3 overflow-hidden',
        flat ? 'py-4' : 'rounded-xl border border-[var(--line)] bg-[var(--surface)] p-4 shadow-[var(--shadow-card,none)]',
      )}
    >
      {busy && <ProgressBar label={`Checking ${name}`} />}
      <div className="flex items-start gap-3">
        <span aria-hidden className="flex size-9 shrink-0 items-center justify-center rounded-full bg-[var(--surface-2)] text-small font-semibold text-[var(--ink)]">
          {mark}
        </span>
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <div className="flex flex-wrap items-baseline gap-x-3 gap-y-0.5">
            <h3 id={`connection-${id}`} ref={heading} tabIndex={-1} className="text-body font-semibold text-[var(--ink)] outline-none">
              {name}
            </h3>
            <ConnectionText state={status} detail={detail || undefined} />
          </div>
          <p className="text-small text-[var(--text-2)]">{benefit}</p>
          {found && <p className="text-small tabular-nums text-[var(--ink)]">{found}</p>}
          <p className="text-small text-[var(--text-3)]">{platformText(leaves)}</p>
        </div>
        <div ref={actions} className="relative flex shrink-0 items-center gap-1.5">
          {action}
          {menu.length > 0 && (
            <>
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={`More for ${name}`}
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                aria-controls={menuOpen ? menuId : undefined}
                onClick={() => setMenuOpen((open) => !open)}
              >
                <MoreHorizontal className="size-4" />
              </Button>
              {menuOpen && (
                <div
                  id={menuId}
                  role="menu"
                  className="absolute right-0 top-full z-20 mt-1 flex min-w-44 flex-col rounded-lg border border-[var(--line)] bg-[var(--surface)] p-1 shadow-[var(--shadow-pop,0_4px_16px_rgb(0_0_0/0.18))]"
                  onKeyDown={(e) => e.key === 'Escape' && setMenuOpen(false)}
                >
                  {menu.map((item) => (
                    <button
                      key={item.label}
                      type="button"
                      role="menuitem"
                      className="rounded-md px-2.5 py-1.5 text-left text-small text-[var(--ink)] hover:bg-[var(--hover)]"
                      onClick={() => {
                        setMenuOpen(false);
                        item.onSelect();
                      }}
                    >
                      {item.label}
                    </button>
                  ))}
                </div>
              )}
            </>
          )}
        </div>
      </div>
      {fix ? (
        !open && <FixLine fix={fix} />
      ) : (
        passed && (
          <p role="status" className="text-small text-[var(--good-ink,var(--text-2))]">
            {platformText(passed)}
          </p>
        )
      )}
      {children}
    </section>
  );
}

/** The button or buttons a card with a fix offers: "Fix", its usual action, or both. */
export function RecoveryAction({ fix, usual, onFix, primary, disabled }: { fix: Fix; usual?: { label: string; onClick: () => void }; onFix: () => void; primary: boolean; disabled?: boolean }) {
  const next = fix.next ?? 'replace';
  const fixButton = (
    <Button size="sm" variant={primary ? 'default' : 'outline'} onClick={onFix} disabled={disabled}>
      Fix
    </Button>
  );
  if (!usual || next === 'replace') return fixButton;
  const usualButton = (alone: boolean) => (
    <Button size="sm" variant={alone && primary ? 'default' : 'outline'} onClick={usual.onClick} disabled={disabled}>
      {usual.label}
    </Button>
  );
  if (next === 'retry') return usualButton(true);
  return (
    <>
      {usualButton(false)}
      {fixButton}
    </>
  );
}
