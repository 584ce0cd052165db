// The setup wizard: welcome, connect, finish, on a full-window page. The
// connect step is the Settings page's Connections view in its flat form, so
// what the student sets up here is exactly what Settings shows later.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { AnimatePresence } from 'motion/react';
import { useNavigate, useSearchParams } from 'react-router';
import { useStudyData } from '@/domain/study';
import { useAtmosphere, AtmosphereBand } from '@/ui/theme';
import { DRAG_REGION_ATTRIBUTE } from '@/platform/shell/window';
import { useFullscreenTracking } from '@/platform/shell/fullscreen';
import { AlertCard, Button, Card, CONNECTION_CLASS, CONNECTION_LABEL, NoteCard, Skeleton, cn, platformText, springTransition, QUICK_TWEEN, useMotionAllowed, type ConnectionState } from '@/ui';
import { m } from '@/ui/lazyMotion';
import { ConnectionsView, EssentialsBar, useEssentials } from '@/parts/connections/Connections';
import { claudeKeyState, useKeyTestResult } from '@/domain/ai/keyCheck';
import { CONNECTIONS, CONNECTION_NAMES, MISSING_TEXT, STEPS, STEP_LABELS, type Connection, type Step } from './onboarding';
import { useOnboarding, type OnboardingHook } from './useOnboarding';

const SLIDE_PX = 16;
const CONNECTION_STEPS = new Set<string>(CONNECTIONS);

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  return Boolean(target.closest('input, textarea, select, button, a, [contenteditable=""], [contenteditable="true"]'));
}

export function WizardPage() {
  const study = useStudyData();
  const hook = useOnboarding(study.timetable !== null);
  const { state } = hook;
  const [params, setParams] = useSearchParams();
  const root = useRef<HTMLDivElement>(null);
  const { atmosphere } = useAtmosphere();
  const allowed = useMotionAllowed();
  useFullscreenTracking();

  // Which way the steps slide: forward when the new step is later.
  // A step named in the query is applied before anything is drawn, so the
  // first step shown is the one asked for and does not slide in.
  const queryPending = params.has('restart') || params.has('step');
  const drawn = state.ready && !queryPending;
  const shown = useRef<Step | null>(null);
  const [direction, setDirection] = useState(1);
  const [animate, setAnimate] = useState(false);
  if (drawn && shown.current !== state.step) {
    if (shown.current !== null) {
      const dir = STEPS.indexOf(state.step) >= STEPS.indexOf(shown.current) ? 1 : -1;
      if (dir !== direction) setDirection(dir);
      if (!animate) setAnimate(true);
    }
    shown.current = state.step;
  }

  useEffect(() => {
    if (!state.ready) return;
    const restart = params.get('restart');
    const step = params.get('step');
    if (restart === null && step === null) return;
    if (restart !== null) void hook.restart();
    else if (step !== null && (STEPS as readonly string[]).includes(step)) hook.goto(step as Step);
    else if (step !== null && CONNECTION_STEPS.has(step)) hook.goto('connect');
    const rest = new URLSearchParams(params);
    rest.delete('restart');
    rest.delete('step');
    setParams(rest, { replace: true });
    // Only when the page becomes ready or its query changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.ready, params]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        return;
      }
      if (event.key !== 'Enter' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
      if (isEditable(event.target) || isEditable(document.activeElement)) return;
      const primary = root.current?.querySelector<HTMLButtonElement>('[data-wizard-primary]');
      if (!primary || primary.disabled) return;
      event.preventDefault();
      primary.click();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const position = STEPS.indexOf(state.step) + 1;
  const overBand = atmosphere !== 'off';
  const transition = allowed ? springTransition('panel') : QUICK_TWEEN;
  const offset = allowed ? SLIDE_PX : 0;

  return (
    <div ref={root} className="relative flex min-h-svh flex-col bg-[var(--page)]" data-testid="wizard">
      {overBand && <AtmosphereBand hue={atmosphere} shape="full" className="pointer-events-none fixed inset-0 z-0" />}
      <div {...{ [DRAG_REGION_ATTRIBUTE]: '' }} className="relative z-10 h-[var(--titlebar-h,0px)] min-h-7 w-full shrink-0" />
      <main className="relative z-10 mx-auto flex w-full max-w-[720px] flex-1 flex-col gap-6 px-6 pb-12 pt-6">
        <header className={cn('flex items-center justify-between gap-4', overBand && 'on-band')}>
          <div className="flex items-center gap-3">
            <span className="flex size-10 items-center justify-center rounded-[10px] bg-white shadow-[var(--shadow-card)]">
              <img src="/tessel-logo.png" alt="" className="size-8" />
            </span>
            <span className="text-section font-bold text-[var(--ink)]">Tessel</span>
          </div>
          <p className="text-small text-[var(--text-2)]" aria-live="polite">
            {`Setup · Step ${position} of ${STEPS.length}, ${STEP_LABELS[state.step]}`}
          </p>
        </header>
        {!drawn ? (
          <Card tier="hero" aria-busy="true">
            <Skeleton className="h-7 w-2/3" />
            <Skeleton className="h-4 w-full" />
            <Skeleton className="h-4 w-5/6" />
          </Card>
        ) : (
          <AnimatePresence mode="wait" initial={false} custom={direction}>
            <m.div
              key={state.step}
              custom={direction}
              initial={animate ? { opacity: 0, x: offset * direction } : false}
              animate={{ opacity: 1, x: 0 }}
              exit={{ opacity: 0, x: -offset * direction }}
              transition={transition}
            >
              <Card tier="hero">
                {state.step === 'welcome' && <WelcomeStep hook={hook} />}
                {state.step === 'connect' && <ConnectStep hook={hook} />}
                {state.step === 'finish' && <FinishStep hook={hook} />}
              </Card>
            </m.div>
          </AnimatePresence>
        )}
      </main>
    </div>
  );
}

function StepTitle({ children, aside }: { children: ReactNode; aside?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3">
      <h1 className="text-title text-[var(--ink)]">{children}</h1>
      {aside}
    </div>
  );
}

function Footer({ left, children }: { left?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-end justify-between gap-4 border-t border-[var(--line)] pt-4">
      <div className="flex min-w-0 flex-1 flex-col gap-1">{left}</div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

function WelcomeStep({ hook }: { hook: OnboardingHook }) {
  const navigate = useNavigate();
  const { live, liveError } = hook;
  const working = live.desktop && liveError === null;
  const lookAround = async () => {
    await hook.skip('welcome');
    navigate('/today');
  };
  return (
    <div className="flex flex-col gap-5">
      <StepTitle>{platformText('Tessel runs on this Mac')}</StepTitle>
      <p className="max-w-[62ch] text-body text-[var(--text-2)]">
        Tessel pulls your Canvas units, assessments, rubrics and announcements into one place, keeps your notes as plain Markdown files in a folder you choose, and lets you ask Pim about them. Setup takes about a minute: connect what you have and skip the rest.
      </p>
      <p className="text-small text-[var(--text-3)]">Tessel is an independent student project. It is not affiliated with or endorsed by your university.</p>
      {live.desktop && liveError !== null && (
        <AlertCard
          title={platformText("Tessel can't reach your Keychain, so keys can't be saved.")}
          body="Try relaunching the app."
          action={
            <Button variant="secondary" size="sm" onClick={() => void hook.refreshLive().catch(() => undefined)}>
              Retry
            </Button>
          }
        />
      )}
      {!live.desktop && <NoteCard title="Setup needs the Tessel desktop app." body={platformText('This browser view cannot reach your Keychain, so nothing can be connected or saved here.')} />}
      {working ? (
        <Footer
          left={
            <>
              <div>
                <Button variant="ghost" onClick={() => void lookAround()}>
                  Look around first
                </Button>
              </div>
              <p className="text-small text-[var(--text-3)]">You can look around first. Nothing is connected yet, so every page will be empty until you finish setup.</p>
            </>
          }
        >
          <Button variant="primary" data-wizard-primary="" onClick={() => void hook.resolve('welcome')}>
            Set up Tessel
          </Button>
        </Footer>
      ) : (
        <Footer>
          <Button variant="primary" data-wizard-primary="" onClick={() => void lookAround()}>
            Look around first
          </Button>
        </Footer>
      )}
    </div>
  );
}

function ConnectStep({ hook }: { hook: OnboardingHook }) {
  return (
    <div className="flex flex-col gap-5">
      <StepTitle aside={<EssentialsBar />}>Connect your uni</StepTitle>
      <p className="max-w-[62ch] text-body text-[var(--text-2)]">
        Each one is checked against the real thing as you add it. Skip any you don't have yet: the same rows are in Settings, under Connections.
      </p>
      <ConnectionsView flat />
      <Footer left={<p className="text-small text-[var(--text-3)]">Anything not connected yet can be added later, in Settings.</p>}>
        <Button variant="primary" data-wizard-primary="" onClick={() => void hook.resolve('connect')}>
          Continue
        </Button>
      </Footer>
    </div>
  );
}

/**
 * The finish step's rows: the essentials as the summary beside the title reads
 * them, and the Claude key as its card reads it, so a key whose last test
 * failed is not called connected.
 */
export function useConnectionRows(): Array<{ id: Connection; state: ConnectionState }> {
  const { live } = useStudyData();
  const keyTest = useKeyTestResult();
  const [canvas, timetable, notes] = useEssentials().states;
  const states: Record<Connection, ConnectionState> = { canvas, timetable, notes, claude: claudeKeyState(live.ai, keyTest) };
  return CONNECTIONS.map((id) => ({ id, state: states[id] }));
}

function FinishStep({ hook }: { hook: OnboardingHook }) {
  const navigate = useNavigate();
  const study = useStudyData();
  const rows = useConnectionRows();
  const leave = async (to: string) => {
    await hook.complete();
    void study.refresh();
    navigate(to);
  };
  return (
    <div className="flex flex-col gap-5">
      <StepTitle aside={<EssentialsBar />}>You're set up</StepTitle>
      {!hook.live.desktop && <NoteCard title="Setup needs the Tessel desktop app." body={platformText('This browser view cannot reach your Keychain, so there is nothing saved to show.')} />}
      <ul className="flex flex-col divide-y divide-[var(--line)] border-y border-[var(--line)]" aria-label="Connections">
        {rows.map(({ id, state }) => (
          <li key={id} className="flex items-start justify-between gap-4 py-3" data-connection={id}>
            <div className="flex min-w-0 flex-col gap-0.5">
              <span className="text-body-strong text-[var(--ink)]">{CONNECTION_NAMES[id]}</span>
              <span className="flex items-center gap-1.5 text-small text-[var(--text-2)]">
                <span aria-hidden className={cn('size-2 rounded-full bg-current', CONNECTION_CLASS[state])} />
                {CONNECTION_LABEL[state]}
              </span>
              {state === 'off' && <span className="text-small text-[var(--text-3)]">{MISSING_TEXT[id]}</span>}
            </div>
            {state !== 'connected' && (
              <Button variant="text" size="sm" onClick={() => hook.goto('connect')} aria-label={`Set up ${CONNECTION_NAMES[id]}`}>
                Set up
              </Button>
            )}
          </li>
        ))}
      </ul>
      <p className="text-small text-[var(--text-2)]">{platformText('Keys live in your macOS Keychain. Change any of this in Settings, under Connections.')}</p>
      <Footer
        left={
          <div>
            <Button variant="ghost" onClick={() => void leave('/settings')}>
              Open Settings
            </Button>
          </div>
        }
      >
        <Button variant="primary" data-wizard-primary="" onClick={() => void leave('/today')}>
          Open Today
        </Button>
      </Footer>
    </div>
  );
}

export default WizardPage;
