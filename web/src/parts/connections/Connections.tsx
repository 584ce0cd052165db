// The Connections section: three groups of cards, the attention card singled
// out, and the essentials summary shared with the setup wizard.
import type { ReactNode } from 'react';
import { useStudyData, canvasStatus } from '@/domain/study';
import { useCanvasFeed } from '@/domain/calendars';
import { cn, platformText, SectionLabel, type ConnectionState } from '@/ui';
import { usePolicy as useAiPolicy } from '@/domain/ai/policy/aiPolicy';
import { useKeyTestResult } from '@/domain/ai/keyCheck';
import { CanvasCard, ClaudeCard, FeedCard, NotesCard, TimetableCard } from './cards';
import { essentials, type Essentials } from './text';
import { EssentialsSummary } from './frame';

export type AttentionCard = 'canvas' | 'timetable' | 'canvas-feed' | 'claude' | null;

export function attentionCard(input: { canvas: ConnectionState; timetableFailing: boolean; feedFailing: boolean; keyRejected: boolean }): AttentionCard {
  if (input.canvas === 'attention') return 'canvas';
  if (input.timetableFailing) return 'timetable';
  if (input.feedFailing) return 'canvas-feed';
  if (input.keyRejected) return 'claude';
  return null;
}

export function useEssentials(): Essentials {
  const { live, timetable } = useStudyData();
  const tt: ConnectionState = !timetable ? 'off' : live.timetableError ? 'attention' : 'connected';
  return essentials(canvasStatus(live), tt, live.vault ? 'connected' : 'off');
}

export function EssentialsBar() {
  return <EssentialsSummary summary={useEssentials()} />;
}

function Group({ title, flat, children }: { title: string; flat?: boolean; children: ReactNode }) {
  return (
    <section className={cn('flex flex-col', flat ? 'divide-y divide-[var(--line)] border-t border-[var(--line)]' : 'gap-3')}>
      <div className={cn(flat && 'pt-3')}>
        <SectionLabel>{title}</SectionLabel>
      </div>
      {children}
    </section>
  );
}

export function ConnectionsView({ flat }: { flat?: boolean }) {
  const { live, timetable } = useStudyData();
  const feed = useCanvasFeed();
  const keyTest = useKeyTestResult();
  const policy = useAiPolicy();
  const singled = flat
    ? null
    : attentionCard({
        canvas: canvasStatus(live),
        timetableFailing: Boolean(timetable && live.timetableError),
        feedFailing: Boolean(feed?.error),
        keyRejected: Boolean(keyTest?.rejected),
      });
  return (
    <div className="flex flex-col gap-[var(--gap-group,1.5rem)]">
      <Group title="Your uni" flat={flat}>
        <CanvasCard flat={flat} attention={singled === 'canvas'} />
        <TimetableCard flat={flat} attention={singled === 'timetable'} />
        <FeedCard flat={flat} attention={singled === 'canvas-feed'} />
      </Group>
      <Group title={platformText('This Mac')} flat={flat}>
        <NotesCard flat={flat} />
      </Group>
      <Group title="AI" flat={flat}>
        <ClaudeCard flat={flat} attention={singled === 'claude'} noAi={policy.noAi} />
      </Group>
    </div>
  );
}
