import { Link } from 'react-router';
import type { ReactNode, Ref } from 'react';
import { DRAG_REGION_ATTRIBUTE } from '@/platform/shell/window';
import { settings } from '@/platform/routes/routes';
import { useStudyData } from '@/domain/study';
import { phaseLabel } from '@/domain/semester';
import { useCanvasFeedError } from '@/domain/calendars/canvasFeed';
import { useKeyTestResult } from '@/domain/ai/keyCheck';
import { AskPimButton } from '@/features/assistant/assistantPanel';
import { onBandClass } from '@/ui/theme';
import { cn, ProgressBar, useFlat, useMediaQuery } from '@/ui';
import { useMinuteClock } from './minuteClock';
import { connectionLine } from './connectionStatus';
import { TabStrip } from './TabStrip';

/** Column widths, in px, at which the title bar's labels take their long forms. */
export const SEMESTER_WIDE_PX = 56 * 16;
export const ASK_WIDE_PX = 64 * 16;

export function ConnectionStatus() {
  const { live } = useStudyData();
  const feedError = useCanvasFeedError();
  const keyTest = useKeyTestResult();
  const now = useMinuteClock();
  const line = connectionLine(
    {
      state: live.state,
      timetableError: live.timetableError,
      feedError,
      aiKeyStored: live.ai,
      keyRejected: Boolean(keyTest?.rejected),
      syncedAt: live.syncedAt,
    },
    now,
  );
  return (
    <Link
      to={settings('connections')}
      title={line.title}
      className={cn(
        'flex h-7 shrink-0 items-center gap-1.5 rounded-md px-2 text-small outline-none hover:bg-[var(--hover)] focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
        line.attention ? 'text-[var(--warn)]' : 'text-[var(--text-3)]',
      )}
    >
      {line.attention && <span aria-hidden className="size-1.5 rounded-full bg-current" />}
      {line.text}
    </Link>
  );
}

function SemesterLabel({ wide }: { wide: boolean }) {
  const now = useMinuteClock();
  const phase = phaseLabel(now);
  if (!phase) return null;
  return (
    <span className="shrink-0 text-small text-[var(--text-3)]">
      {phase.label}
      {wide && phase.detail ? ` · ${phase.detail}` : ''}
    </span>
  );
}

export function TitleBar({
  drawer,
  assistantOpen,
  onToggleAssistant,
  askHidden,
  askRef,
  state,
  columnWidth,
}: {
  drawer: ReactNode | null;
  assistantOpen: boolean;
  onToggleAssistant: () => void;
  askHidden: boolean;
  askRef: Ref<HTMLButtonElement>;
  state: 'clear' | 'over-band' | 'plain';
  columnWidth: number;
}) {
  const { live } = useStudyData();
  const flat = useFlat();
  const sm = useMediaQuery('(min-width: 48rem)');
  return (
    <header
      data-material="bar"
      data-clear={state === 'clear' ? '' : undefined}
      data-over-band={state === 'over-band' ? '' : undefined}
      {...{ [DRAG_REGION_ATTRIBUTE]: '' }}
      className={cn(
        'mat-bar sticky top-0 z-20 flex h-[calc(3rem+var(--titlebar-h))] items-center gap-2 px-3 pt-[var(--titlebar-h)] md:h-12 md:pt-0',
        flat && 'flat',
        // Until the band is passed the bar's text stands on the band's colour.
        onBandClass(state !== 'plain'),
      )}
    >
      {drawer}
      <TabStrip />
      {sm && <SemesterLabel wide={columnWidth >= SEMESTER_WIDE_PX} />}
      <ConnectionStatus />
      <AskPimButton ref={askRef} open={assistantOpen} onToggle={onToggleAssistant} hidden={askHidden} wide={columnWidth >= ASK_WIDE_PX} />
      {live.state === 'syncing' && <ProgressBar label="Syncing Canvas" className="!top-auto bottom-0" />}
      <div aria-hidden className="bar-edge pointer-events-none absolute inset-x-0 top-full h-px" />
    </header>
  );
}
