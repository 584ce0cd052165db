import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { ChevronDown, MessageCircle, PanelLeftClose, PanelLeftOpen, Search, Sparkles } from 'lucide-react';
import { NAV_GROUPS, SIDEBAR_NAV, useRegistry, type FeatureDescriptor, type NavEntry, ASSISTANT_ENTRY } from '@/app/router/registry';
import { isUnitCode, settings, units as unitsPath, unit as unitPath } from '@/platform/routes/routes';
import { useNoAi } from '@/domain/ai/policy/aiPolicy';
import { useStudyData } from '@/domain/study';
import { useTabs } from '@/app/chrome/TabsProvider';
import { ariaKeys, cn, HintedControl, platformText, toneClasses, unitInitials, useNow } from '@/ui';
import { isDesktop } from '@/platform/shell/core';
import { quit } from '@/platform/shell/app';
import { reportTo } from '@/platform/shell/report';
import { useSidebar } from './SidebarProvider';
import { useIconMotion, type IconMotionName } from './iconMotion';
import { badgesPerRow, unitsLayout } from './unitsLayout';
import { nextItem, nextItemLine } from './nextItem';

const WEEK_AHEAD_MS = 7 * 86_400_000;

export interface SidebarContentProps {
  path: string;
  pinButton: boolean;
  assistantOpen: boolean;
  onToggleAssistant: () => void;
  assistantButtonRef?: RefObject<HTMLButtonElement | null>;
  onFind: () => void;
  scrollArea?: RefObject<HTMLElement | null>;
}

const BADGE_WORDS: Record<string, string> = { deadlines: 'due in the next 7 days', revise: 'cards due' };

function isUnder(path: string, base: string): boolean {
  const p = path.split('?')[0];
  return p === base || p.startsWith(`${base}/`);
}

/** Cmd/Ctrl-click or middle-click opens a background tab instead. */
function useLinkClick() {
  const navigate = useNavigate();
  const { open: openTab } = useTabs();
  const { close } = useSidebar();
  return {
    onClick: (to: string) => (e: MouseEvent<HTMLAnchorElement>) => {
      e.preventDefault();
      if (e.metaKey || e.ctrlKey) {
        openTab(to, { background: true });
        return;
      }
      close();
      navigate(to);
    },
    onAuxClick: (to: string) => (e: MouseEvent<HTMLAnchorElement>) => {
      if (e.button !== 1) return;
      e.preventDefault();
      openTab(to, { background: true });
    },
  };
}

function Tip({ show, text, children }: { show: boolean; text: string; children: ReactNode }) {
  return (
    <span className="group/tip relative flex">
      {children}
      {show && (
        <span role="tooltip" className="pointer-events-none absolute left-full top-1/2 z-50 ml-2 -translate-y-1/2 whitespace-nowrap rounded-md bg-[var(--ink)] px-2 py-1 text-small text-[var(--on-ink)] opacity-0 shadow-[var(--shadow-float)] transition-opacity group-hover/tip:opacity-100 group-focus-within/tip:opacity-100">
          {text}
        </span>
      )}
    </span>
  );
}

function NavLink({ entry, feature, active, icon: Icon }: { entry: NavEntry; feature?: FeatureDescriptor; active: boolean; icon?: FeatureDescriptor['icon'] }) {
  const { open } = useSidebar();
  const links = useLinkClick();
  const motion = useIconMotion(entry.id as IconMotionName);
  const badge = feature?.useBadge?.();
  const label = badge !== undefined ? `${entry.label}, ${badge} ${BADGE_WORDS[entry.id] ?? ''}`.trim() : entry.label;
  return (
    <Tip show={!open} text={entry.label}>
      <a
        href={`#${entry.path}`}
        aria-label={label}
        aria-current={active ? 'page' : undefined}
        onClick={links.onClick(entry.path)}
        onAuxClick={links.onAuxClick(entry.path)}
        {...motion}
        className={cn(
          'nav-item flex h-10 w-full items-center gap-3 rounded-lg px-[11px] text-control outline-none transition-colors focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
          active ? 'bg-[var(--side-active)] text-[var(--ink)]' : 'text-[var(--text-2)] hover:bg-[var(--side-hover)] hover:text-[var(--ink)]',
        )}
      >
        {Icon && (
          <span data-icon-motion={entry.id} className="flex">
            <Icon aria-hidden className="size-[18px]" strokeWidth={1.75} />
          </span>
        )}
        <span className={cn('flex-1 truncate transition-opacity duration-150', open ? 'opacity-100' : 'opacity-0')}>{entry.label}</span>
        {open && badge !== undefined && (
          <span aria-hidden className="rounded-full bg-[var(--action-tint)] px-1.5 text-chip tabular-nums text-[var(--action-text)]">
            {badge}
          </span>
        )}
      </a>
    </Tip>
  );
}

function GroupHead({ label, show }: { label: string; show: boolean }) {
  const { open } = useSidebar();
  return (
    <div className={cn('flex flex-col', show ? 'pt-3' : 'pt-1.5')}>
      <div className="mx-2.5 border-t border-[var(--line)]" />
      {show && open ? <p className="px-3 pb-1.5 pt-2.5 text-group text-[var(--text-3)]">{label}</p> : <div className="h-1.5" />}
    </div>
  );
}

/**
 * The units group's head, drawn at exactly the heights the units layout
 * counts (UNITS_LAYOUT): with its label, bare, and in the collapsed rail.
 * A taller head would push the last row the layout placed under the foot.
 */
function UnitsHead({ show }: { show: boolean }) {
  const { open } = useSidebar();
  if (show && open) {
    return (
      <div className="flex h-[33px] flex-col pt-3">
        <div className="mx-2.5 border-t border-[var(--line)]" />
        <p className="px-3 pt-1 text-group text-[var(--text-3)]">Units</p>
      </div>
    );
  }
  return (
    <div className={cn('flex flex-col', open ? 'h-[9px] pt-1' : 'h-[15px] pt-1.5')}>
      <div className="mx-2.5 border-t border-[var(--line)]" />
    </div>
  );
}

function Header({ pinButton }: { pinButton: boolean }) {
  const { open, pinned, togglePinned, close, drawer } = useSidebar();
  const { live } = useStudyData();
  const navigate = useNavigate();
  const [menu, setMenu] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const name = live.me?.name;

  useEffect(() => {
    if (!open) setMenu(false);
  }, [open]);

  useEffect(() => {
    if (!menu) return;
    menuRef.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
    const onDown = (e: globalThis.MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setMenu(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [menu]);

  const onMenuKey = (e: React.KeyboardEvent) => {
    const items = Array.from(menuRef.current?.querySelectorAll<HTMLElement>('[role=menuitem]') ?? []);
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'ArrowDown') items[(at + 1) % items.length]?.focus();
    else if (e.key === 'ArrowUp') items[(at - 1 + items.length) % items.length]?.focus();
    else if (e.key === 'Home') items[0]?.focus();
    else if (e.key === 'End') items[items.length - 1]?.focus();
    else if (e.key === 'Tab') setMenu(false);
    else if (e.key === 'Escape') {
      setMenu(false);
      button.current?.focus();
    } else return;
    if (e.key !== 'Tab') e.preventDefault();
  };

  return (
    <div className="relative flex items-center gap-1 px-2 pb-2 pt-1">
      <Tip show={!open} text="Tessel">
        <button
          ref={button}
          type="button"
          aria-label={`Tessel${name ? `, ${name}` : ''}, menu`}
          aria-haspopup="menu"
          aria-expanded={menu}
          onClick={() => setMenu((m) => !m)}
          className="flex h-10 min-w-0 items-center gap-2.5 rounded-lg px-[7px] outline-none hover:bg-[var(--side-hover)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
        >
          <span className="flex size-[26px] shrink-0 items-center justify-center rounded-[7px] bg-white shadow-[0_0_0_1px_rgb(0_0_0/0.08)]">
            <img src="/tessel-logo.png" alt="" className="size-5" />
          </span>
          {open && (
            <>
              <span className="truncate font-serif text-[1.0625rem] font-[480] tracking-[-0.01em] text-[var(--ink)]">Tessel</span>
              <ChevronDown aria-hidden className="size-3.5 shrink-0 text-[var(--text-3)]" />
            </>
          )}
        </button>
      </Tip>
      {pinButton && !drawer && (
        <button
          type="button"
          aria-label={pinned ? 'Collapse the sidebar' : 'Keep the sidebar open'}
          title={pinned ? 'Collapse the sidebar' : 'Keep the sidebar open'}
          aria-pressed={!pinned}
          tabIndex={open ? 0 : -1}
          onClick={togglePinned}
          className={cn(
            'ml-auto flex size-7 items-center justify-center rounded-md text-[var(--text-3)] outline-none hover:bg-[var(--side-hover)] hover:text-[var(--ink)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
            open ? 'visible' : 'invisible',
          )}
        >
          {pinned ? <PanelLeftClose aria-hidden className="size-4" /> : <PanelLeftOpen aria-hidden className="size-4" />}
        </button>
      )}
      {menu && (
        <div
          ref={menuRef}
          role="menu"
          aria-label="Tessel"
          onKeyDown={onMenuKey}
          className="mat-pop absolute left-2 top-full z-50 mt-1 min-w-48 rounded-xl border border-[var(--line)] p-1 shadow-[var(--shadow-float)]"
        >
          {name && <p className="px-2.5 py-1.5 text-small text-[var(--text-3)]">{name}</p>}
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            onClick={() => {
              setMenu(false);
              close();
              navigate(settings());
            }}
            className="flex h-8 w-full items-center rounded-lg px-2.5 text-left text-control text-[var(--ink)] outline-none hover:bg-[var(--hover)] focus:bg-[var(--hover)]"
          >
            Settings
          </button>
          {isDesktop() && (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-keyshortcuts={ariaKeys('⌘Q')}
              onClick={() => {
                setMenu(false);
                quit().catch(reportTo('quitting Tessel'));
              }}
              className="flex h-8 w-full items-center justify-between gap-4 rounded-lg px-2.5 text-left text-control text-[var(--ink)] outline-none hover:bg-[var(--hover)] focus:bg-[var(--hover)]"
            >
              Quit Tessel
              <span aria-hidden className="text-small text-[var(--text-3)]">
                {platformText('⌘Q')}
              </span>
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function useAvailableHeight(marker: RefObject<HTMLDivElement | null>, area: RefObject<HTMLElement | null> | undefined, enabled: boolean) {
  const [size, setSize] = useState<{ height: number | null; width: number | null }>({ height: null, width: null });
  useLayoutEffect(() => {
    const el = marker.current;
    const scroller = area?.current;
    if (!enabled || !el || !scroller || typeof ResizeObserver === 'undefined') {
      setSize({ height: null, width: el?.getBoundingClientRect().width || null });
      return;
    }
    const measure = () => {
      const top = el.getBoundingClientRect().top;
      const bottom = scroller.getBoundingClientRect().bottom;
      const h = Math.floor(bottom - top);
      const w = el.getBoundingClientRect().width;
      setSize({ height: Number.isFinite(h) && bottom > 0 ? h : null, width: w > 0 ? w : null });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    if (el.parentElement) observer.observe(el.parentElement);
    // What lies above the marker (the navigation, its badges, the Pim group
    // arriving late) moves it without resizing the area or the section:
    // the content's own size changes then, so watch that too.
    for (const child of scroller.children) observer.observe(child);
    window.addEventListener('resize', measure);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [marker, area, enabled]);
  return size;
}

function UnitMark({ code, all, size }: { code: string; all: string[]; size: 20 | 24 }) {
  const { unitTone } = useStudyData();
  return (
    <span
      data-icon-motion="dot"
      aria-hidden
      className={cn('flex shrink-0 items-center justify-center rounded-full font-mono text-[0.625rem] font-medium tracking-tight', toneClasses(unitTone(code), 'chip'), size === 20 ? 'size-5' : 'size-6')}
    >
      {unitInitials(code, all)}
    </span>
  );
}

function UnitsSection({ path, scrollArea }: { path: string; scrollArea?: RefObject<HTMLElement | null> }) {
  const { open, drawer } = useSidebar();
  const { units, assessments, timetable, today } = useStudyData();
  const now = useNow();
  // The store's day only moves on each sync; the sidebar's next items follow the clock.
  const t = now.getTime() > today.getTime() ? now : today;
  const links = useLinkClick();
  const marker = useRef<HTMLDivElement>(null);
  const dot = useIconMotion('dot');
  // The marker exists only once there are units (a fresh start has none until
  // the first sync): measuring must start when it appears, or the section
  // keeps "no height" and lays every row out under the foot.
  const { height, width } = useAvailableHeight(marker, scrollArea, !drawer && units.length > 0);
  const codes = useMemo(() => units.map((u) => u.code.toUpperCase()), [units]);
  const perRow = badgesPerRow(width);
  const layout = unitsLayout(units.length, drawer ? null : height, open, perRow);
  const lines = useMemo(() => {
    // The week ahead is all a unit's next class is looked for in, and only
    // each unit's first class in it is made.
    const soon = timetable ? timetable.events.firstOfUnits(codes, t.getTime(), t.getTime() + WEEK_AHEAD_MS + 1) : new Map<string, never>();
    return new Map(codes.map((code) => {
      const first = soon.get(code);
      const item = nextItem(code, t, assessments, first ? [first] : []);
      return [code, item ? nextItemLine(item, t) : null] as const;
    }));
  }, [codes, t, assessments, timetable],
  );
  if (units.length === 0) return <div className="h-3" />;
  const shown = codes.slice(0, layout.shown);
  const hidden = codes.slice(layout.shown);
  const activeCode = (code: string) => isUnder(path, unitPath(code));
  const moreActive = hidden.some(activeCode);
  const more = layout.more > 0 && (
    <a
      href={`#${unitsPath()}`}
      aria-label={`${layout.more} more ${layout.more === 1 ? 'unit' : 'units'}`}
      title={`${layout.more} more ${layout.more === 1 ? 'unit' : 'units'}`}
      aria-current={moreActive ? 'page' : undefined}
      onClick={links.onClick(unitsPath())}
      onAuxClick={links.onAuxClick(unitsPath())}
      className={cn(
        'flex items-center justify-center text-chip text-[var(--text-2)] hover:bg-[var(--side-hover)]',
        layout.layout === 'rows' ? 'h-8 rounded-lg' : 'size-7 rounded-full',
        moreActive && 'bg-[var(--side-active)]',
      )}
    >
      +{layout.more}
    </a>
  );
  return (
    <div role="group" aria-label="Units" className="flex flex-col">
      <div ref={marker} aria-hidden className="h-0" />
      <UnitsHead show={layout.label} />
      {layout.layout === 'rows' ? (
        <div className="flex flex-col gap-0.5">
          {shown.map((code) => {
            const line = lines.get(code);
            const active = activeCode(code);
            return (
              <Tip key={code} show={!open} text={code}>
                <a
                  href={`#${unitPath(code)}`}
                  aria-label={line ? `${code}, ${line}` : code}
                  aria-current={active ? 'page' : undefined}
                  onClick={links.onClick(unitPath(code))}
                  onAuxClick={links.onAuxClick(unitPath(code))}
                  {...dot}
                  // Exactly the row height the layout counts (UNITS_LAYOUT.row): the code and
                  // its next-item line are 16 px each, so any padding here would push the
                  // last row under the foot.
                  data-unit-row=""
                  className={cn(
                    'flex h-8 w-full items-center gap-2.5 overflow-hidden rounded-lg px-[10px] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
                    active ? 'bg-[var(--side-active)]' : 'hover:bg-[var(--side-hover)]',
                  )}
                >
                  <UnitMark code={code} all={codes} size={20} />
                  {open && (
                    <span className="flex min-w-0 flex-col">
                      <span className="text-mono text-[var(--ink)]">{code}</span>
                      {line && <span className="truncate text-[0.6875rem] leading-4 text-[var(--text-3)]">{line}</span>}
                    </span>
                  )}
                </a>
              </Tip>
            );
          })}
          {more}
        </div>
      ) : (
        <div className="flex flex-wrap gap-1 px-1 py-0.5">
          {shown.map((code) => {
            const line = lines.get(code);
            return (
              <a
                key={code}
                href={`#${unitPath(code)}`}
                title={line ? `${code} · ${line}` : code}
                aria-label={line ? `${code}, ${line}` : code}
                aria-current={activeCode(code) ? 'page' : undefined}
                onClick={links.onClick(unitPath(code))}
                onAuxClick={links.onAuxClick(unitPath(code))}
                {...dot}
                className={cn('flex size-7 items-center justify-center rounded-full hover:bg-[var(--side-hover)]', activeCode(code) && 'bg-[var(--side-active)]')}
              >
                <UnitMark code={code} all={codes} size={24} />
              </a>
            );
          })}
          {more}
        </div>
      )}
      {layout.spacer && <div className="h-3" />}
    </div>
  );
}

export function SidebarContent({ path, pinButton, assistantOpen, onToggleAssistant, assistantButtonRef, onFind, scrollArea }: SidebarContentProps) {
  const { open, close } = useSidebar();
  const features = useRegistry();
  const noAi = useNoAi();
  const { units } = useStudyData();
  const links = useLinkClick();
  const pimMotion = useIconMotion('pim');
  const askMotion = useIconMotion('ask');
  const unitCodes = units.map((u) => u.code.toUpperCase());
  const onUnitPage = (() => {
    const seg = path.split('?')[0].split('/');
    return seg[1] === 'units' && isUnitCode(seg[2]);
  })();
  void unitCodes;

  const entryActive = (entry: NavEntry) => {
    if (entry.id === 'units' && onUnitPage) return false;
    return isUnder(path, entry.path);
  };

  return (
    <div className="flex flex-col">
      <Header pinButton={pinButton} />
      <div className="px-2">
        <Tip show={!open} text={platformText('Search units, files and notes (⌘K)')}>
          <HintedControl hint={open ? '⌘K' : null}>
            <button
              type="button"
              aria-label="Search units, files and notes"
              aria-keyshortcuts={ariaKeys('⌘K')}
              onClick={() => {
                close();
                onFind();
              }}
              className="flex h-9 w-full items-center gap-3 rounded-lg border border-[var(--line)] bg-[var(--surface)]/60 px-[10px] text-control text-[var(--text-3)] outline-none hover:border-[var(--line-2)] hover:text-[var(--text-2)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
            >
              <Search aria-hidden className="size-4 shrink-0" strokeWidth={1.75} />
              {open && <span className="flex-1 text-left">Search</span>}
            </button>
          </HintedControl>
        </Tip>
      </div>
      <nav aria-label="Main" className="flex flex-col px-2">
        {NAV_GROUPS.map((group) => (
          <div key={group.id} role="group" aria-label={group.label} className="flex flex-col gap-0.5">
            <GroupHead label={group.label} show />
            {SIDEBAR_NAV.filter((e) => e.group === group.id).map((entry) => {
              const feature = features.find((f) => f.path === entry.path);
              return <NavLink key={entry.id} entry={entry} feature={feature} active={entryActive(entry)} icon={feature?.icon} />;
            })}
          </div>
        ))}
        {!noAi && (
          <div role="group" aria-label="Pim" className="flex flex-col gap-0.5">
            <GroupHead label="Pim" show />
            <Tip show={!open} text={ASSISTANT_ENTRY.label}>
              <a
                href={`#${ASSISTANT_ENTRY.path}`}
                aria-current={isUnder(path, ASSISTANT_ENTRY.path) ? 'page' : undefined}
                onClick={links.onClick(ASSISTANT_ENTRY.path)}
                onAuxClick={links.onAuxClick(ASSISTANT_ENTRY.path)}
                {...pimMotion}
                className={cn(
                  'flex h-10 w-full items-center gap-3 rounded-lg px-[11px] text-control outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
                  isUnder(path, ASSISTANT_ENTRY.path) ? 'bg-[var(--side-active)] text-[var(--ink)]' : 'text-[var(--text-2)] hover:bg-[var(--side-hover)] hover:text-[var(--ink)]',
                )}
              >
                <span data-icon-motion="pim" className="flex">
                  <Sparkles aria-hidden className="size-[18px]" strokeWidth={1.75} />
                </span>
                <span className={cn('flex-1 truncate transition-opacity', open ? 'opacity-100' : 'opacity-0')}>{ASSISTANT_ENTRY.label}</span>
              </a>
            </Tip>
            <Tip show={!open} text="Ask Pim">
              <HintedControl hint={open ? '⌘J' : null}>
                <button
                  ref={assistantButtonRef}
                  type="button"
                  aria-controls="agent-panel"
                  aria-expanded={assistantOpen}
                  aria-label="Ask Pim"
                  aria-keyshortcuts={ariaKeys('⌘J')}
                  onClick={() => {
                    close();
                    onToggleAssistant();
                  }}
                  {...askMotion}
                  className={cn(
                    'flex h-10 w-full items-center gap-3 rounded-lg px-[11px] text-control outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
                    assistantOpen ? 'bg-[var(--side-active)] text-[var(--ink)]' : 'text-[var(--text-2)] hover:bg-[var(--side-hover)] hover:text-[var(--ink)]',
                  )}
                >
                  <span data-icon-motion="ask" className="flex">
                    <MessageCircle aria-hidden className="size-[18px]" strokeWidth={1.75} />
                  </span>
                  {open && <span className="flex-1 truncate text-left">Ask Pim</span>}
                </button>
              </HintedControl>
            </Tip>
          </div>
        )}
        <UnitsSection path={path} scrollArea={scrollArea} />
      </nav>
    </div>
  );
}
