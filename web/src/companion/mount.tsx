import { StrictMode, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { DEFAULT_APPEARANCE, emitAskNextUp, onAppearance, onDock, onDrag, onNudge } from './bridge';
import type { Appearance, DropSide } from './bridge';
import { PersonaAvatar } from './figure/PersonaCanvas';
import { idleState } from './figure/looks';
import { MotionFeatures } from '@/ui/lazyMotion';

export type PersonaSurface = 'orb' | 'popover';

/** How long the orb stays in its nudge after a notification was posted. */
export const NUDGE_MS = 2_400;

// The surface keeps what the workspace last sent on its element; the orb
// draws the persona resting in the look the student chose.
function Surface({ surface }: { surface: PersonaSurface }) {
  const [appearance, setAppearance] = useState<Appearance>(DEFAULT_APPEARANCE);
  const [docked, setDocked] = useState(false);
  const [drag, setDrag] = useState<DropSide | null>(null);
  const [nudging, setNudging] = useState(false);
  const nudgeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    const subscriptions = [onAppearance(setAppearance)];
    if (surface === 'popover') subscriptions.push(onDock(setDocked), onDrag(setDrag));
    if (surface === 'orb') {
      // A nudge during a nudge only restarts its time.
      subscriptions.push(
        onNudge(() => {
          setNudging(true);
          clearTimeout(nudgeTimer.current);
          nudgeTimer.current = setTimeout(() => setNudging(false), NUDGE_MS);
        }),
      );
    }
    // Listening first, then asking: the workspace answers with what it has.
    void Promise.all(subscriptions).then(() => {
      if (live) void emitAskNextUp();
    });
    return () => {
      live = false;
      clearTimeout(nudgeTimer.current);
      for (const s of subscriptions) void s.then((stop) => stop());
    };
  }, [surface]);

  return (
    <div
      data-surface={surface}
      data-look={appearance.look}
      data-accent={appearance.accent}
      data-docked={surface === 'popover' ? String(docked) : undefined}
      data-drag={surface === 'popover' ? (drag ?? 'none') : undefined}
      data-state={surface === 'orb' ? (nudging ? 'nudge' : 'breathing') : undefined}
      className="fixed inset-0 flex items-center justify-center"
    >
      {surface === 'orb' && <PersonaAvatar state={nudging ? 'nudge' : 'breathing'} resting={idleState(appearance.look)} label="Pim" />}
    </div>
  );
}

// The persona windows are transparent; their surfaces draw themselves.
export function mount(surface: PersonaSurface, element: HTMLElement): void {
  const root = createRoot(element);
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
  root.render(
    <StrictMode>
      <MotionFeatures>
        <Surface surface={surface} />
      </MotionFeatures>
    </StrictMode>,
  );
}
