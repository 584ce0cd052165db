// The popover's page: a floating card when it stands alone, a two-column
// board when it is docked inside the open notch. Both show what the
// workspace sends and forward what the student does.
import { useMemo, useRef } from 'react';
import { Button, cn, SegmentedControl } from '@/ui';
import { unitTones } from '@/ui/tones';
import { useNow } from '@/ui/useNow';
import { PersonaAvatar } from '../figure/PersonaCanvas';
import { idleState } from '@/domain/companion/looks';
import { dropLabels } from '@/domain/companion/texts';
import { showMain } from '@/domain/companion/bridge';
import { greeting, shownPanel, shownReferences, type PanelChoice } from './state';
import { ActionsRow, CaptureNotes, ChatScroller, ComposerArea, ContextChooser, DayRows, DueRows, HourStrip, NextUp, ReferencesList, SaidLine, useScreenCapture } from './blocks';
import { usePanel, type Panel } from './usePanel';

export function CompanionPanel() {
  const panel = usePanel();
  return panel.state.docked ? <DockedBoard panel={panel} /> : <FloatingCard panel={panel} />;
}

function Avatar({ panel }: { panel: Panel }) {
  const pending = panel.state.chat.pending;
  return <PersonaAvatar state={pending ? pending.orb : 'breathing'} resting={idleState(panel.state.appearance.look)} />;
}

function FloatingCard({ panel }: { panel: Panel }) {
  const { state, allowed, actions } = panel;
  const now = useNow();
  const input = useRef<HTMLTextAreaElement>(null);
  const capture = useScreenCapture(panel);
  return (
    <div data-surface="popover" data-docked="false" data-drag={state.drag ?? 'none'} data-look={state.appearance.look} className="fixed inset-0 flex flex-col gap-3 overflow-hidden rounded-2xl mat-panel p-4 shadow-[var(--shadow-float)]">
      <header className="flex items-center gap-3">
        <Avatar panel={panel} />
        <h1 className="text-title text-[var(--ink)]">{greeting(now, state.snapshot.name)}</h1>
      </header>
      <hr className="border-[var(--line)]" />
      <ContextChooser panel={panel} />
      <section aria-label="Next up" className="flex flex-col gap-1">
        <h2 className="text-small text-[var(--text-3)]">Next up</h2>
        <NextUp item={state.snapshot.next} loading={state.snapshot.loading} now={now} onOpen={actions.open} />
      </section>
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">{state.view === 'refs' ? <ReferencesList panel={panel} /> : <ChatScroller panel={panel} />}</div>
      <CaptureNotes panel={panel} capture={capture} />
      <ComposerArea panel={panel} inputRef={input} />
      <ActionsRow panel={panel} capture={capture} toggle />
      <SaidLine panel={panel} />
      <Button variant={state.chat.live && allowed ? 'outline' : 'default'} className="w-full justify-center" onClick={() => void showMain()}>
        Open Tessel
      </Button>
    </div>
  );
}

function DockedBoard({ panel }: { panel: Panel }) {
  const { state, allowed, actions } = panel;
  const now = useNow();
  const input = useRef<HTMLTextAreaElement>(null);
  const capture = useScreenCapture(panel);
  const tones = useMemo(() => unitTones(state.desk.units), [state.desk.units]);
  const today = state.snapshot.today ?? [];
  const refs = shownReferences(state.desk);
  const shown = shownPanel(state);
  const options: Array<{ value: PanelChoice; label: string }> = [
    { value: 'due', label: 'Due soon' },
    { value: 'chat', label: 'Pim' },
  ];
  if (refs.length > 0 || shown === 'refs') options.push({ value: 'refs', label: `References ${refs.length}` });
  return (
    <div data-surface="popover" data-docked="true" data-drag={state.drag ?? 'none'} data-look={state.appearance.look} className="fixed inset-0 flex flex-col gap-3 bg-black p-4 text-[var(--ink)]">
      <div className="grid min-h-0 flex-1 grid-cols-2 gap-5">
        <div className="flex min-h-0 flex-col gap-3 overflow-y-auto">
          <header className="flex items-center gap-2">
            <div className="origin-left scale-[0.643]" style={{ width: 36, height: 36 }}>
              <Avatar panel={panel} />
            </div>
            <h1 className="text-section text-[var(--ink)]">{greeting(now, state.snapshot.name)}</h1>
          </header>
          <ContextChooser panel={panel} compact />
          <section aria-label="Next up" className="flex flex-col gap-1">
            <h2 className="text-small text-[var(--text-3)]">Next up</h2>
            <NextUp item={state.snapshot.next} loading={state.snapshot.loading} now={now} onOpen={actions.open} />
          </section>
          <section aria-label="Today" className="flex flex-col gap-2">
            <h2 className="text-small text-[var(--text-3)]">Today</h2>
            <HourStrip items={today} now={now} tones={tones} />
            <DayRows items={today} now={now} skipFirst={state.snapshot.next?.kind === 'class'} />
          </section>
        </div>
        <div className="flex min-h-0 flex-col gap-3">
          <SegmentedControl label="Show" size="sm" value={shown} options={options} onChange={actions.choose} />
          <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto">
            <CaptureNotes panel={panel} capture={capture} />
            {shown === 'due' && (
              <>
                <DueRows items={state.snapshot.due ?? []} loading={state.snapshot.loading} now={now} onOpen={actions.open} />
                <p className="rounded-lg border border-dashed border-[var(--line)] p-2 text-small text-[var(--text-2)]">
                  Drop a file here to file it under {state.desk.unit ?? 'your notes'}
                  {allowed ? ', or to ask Pim about it. Nothing is sent until you press Send.' : '.'}
                </p>
              </>
            )}
            {shown === 'chat' && <ChatScroller panel={panel} bare />}
            {shown === 'refs' && <ReferencesList panel={panel} />}
          </div>
        </div>
      </div>
      <ComposerArea panel={panel} inputRef={input} />
      <ActionsRow
        panel={panel}
        capture={capture}
        toggle={false}
        trailing={
          <Button size="sm" variant="outline" className="ml-auto" onClick={() => void showMain()}>
            Open Tessel
          </Button>
        }
      />
      <SaidLine panel={panel} />
      {state.drag && <DropOverlay panel={panel} />}
    </div>
  );
}

function DropOverlay({ panel }: { panel: Panel }) {
  const { state, allowed } = panel;
  const labels = dropLabels(state.desk.unit, allowed);
  const tiles: Array<{ side: 'file' | 'ask'; label: string }> = [{ side: 'file', label: labels.file }];
  if (labels.ask) tiles.push({ side: 'ask', label: labels.ask });
  return (
    <div aria-hidden="true" data-drop-overlay className="fixed inset-2 z-10 flex gap-3 rounded-2xl bg-black/95 p-3">
      {tiles.map((t) => {
        const lit = state.drag === t.side || tiles.length === 1;
        return (
          <div
            key={t.side}
            data-tile={t.side}
            data-lit={lit}
            className={cn(
              'flex flex-1 items-center justify-center rounded-xl border-2 text-section text-white',
              lit ? 'border-solid border-white bg-white/15' : 'border-dashed border-white/40',
            )}
          >
            {t.label}
          </div>
        );
      })}
    </div>
  );
}
