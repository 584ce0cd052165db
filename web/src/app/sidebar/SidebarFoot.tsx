import { AnimatePresence } from 'motion/react';
import { m } from '@/ui/lazyMotion';
import { useNavigate } from 'react-router';
import { Settings } from 'lucide-react';
import { settings } from '@/platform/routes/routes';
import { useStudyData } from '@/domain/study';
import { cn, motionFor } from '@/ui';
import { useSidebar } from './SidebarProvider';
import { useIconMotion } from './iconMotion';

export function SidebarFoot({ path }: { path: string }) {
  const { open, close, animate } = useSidebar();
  const { live } = useStudyData();
  const navigate = useNavigate();
  const motionHandlers = useIconMotion('settings');
  const p = path.split('?')[0];
  const active = p === '/settings' || p.startsWith('/settings/');
  const name = live.me?.name;
  return (
    <div className="flex flex-col px-2 pb-2">
      <div className="mx-2.5 mb-1.5 border-t border-[var(--line)]" />
      <a
        href={`#${settings()}`}
        aria-current={active ? 'page' : undefined}
        title={open ? undefined : 'Settings'}
        onClick={(e) => {
          e.preventDefault();
          close();
          navigate(settings());
        }}
        {...motionHandlers}
        className={cn(
          'flex h-10 items-center gap-3 rounded-lg px-[11px] text-control outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
          active ? 'bg-[var(--side-active)] text-[var(--ink)]' : 'text-[var(--text-2)] hover:bg-[var(--side-hover)] hover:text-[var(--ink)]',
        )}
      >
        <span data-icon-motion="settings" className="flex">
          <Settings aria-hidden className="size-[18px]" strokeWidth={1.75} />
        </span>
        <span className={cn('truncate transition-opacity', open ? 'opacity-100' : 'opacity-0')}>Settings</span>
      </a>
      <AnimatePresence initial={false}>
        {open && (
          <m.div
            key="footer"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: 'auto', opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={motionFor('snappy', animate)}
            className="overflow-hidden"
          >
            <div className="flex flex-col gap-2 px-2 pt-2">
              <div className="flex items-center gap-2.5" title="An independent student project, not affiliated with or endorsed by the university.">
                <span className="flex size-6 shrink-0 items-center justify-center rounded-md bg-white shadow-[0_0_0_1px_rgb(0_0_0/0.08)]">
                  <img src="/university-logo.png" alt="" className="size-[18px] object-contain" />
                </span>
                <p className="text-[0.6875rem] leading-4 text-[var(--text-3)]">
                  <span aria-hidden>Not affiliated with the university</span>
                  <span className="sr-only">Tessel is an independent student project, not affiliated with or endorsed by the university.</span>
                </p>
              </div>
              {name && (
                <div className="flex items-center gap-2.5">
                  <span aria-hidden className="flex size-6 shrink-0 items-center justify-center rounded-full bg-[var(--action-tint)] text-chip text-[var(--action-text)]">
                    {name[0]?.toUpperCase()}
                  </span>
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate text-small text-[var(--ink)]">{name}</span>
                    <span className="text-[0.6875rem] leading-4 text-[var(--text-3)]">Signed in to Canvas</span>
                  </span>
                </div>
              )}
            </div>
          </m.div>
        )}
      </AnimatePresence>
    </div>
  );
}
