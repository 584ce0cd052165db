import { StrictMode, useEffect, useState } from 'react';
import type { Root } from 'react-dom/client';
import { DEFAULT_APPEARANCE, emitAskNextUp, onAppearance, onDock, onDrag } from './bridge';
import type { Appearance, DropSide } from './bridge';
import { PersonaAvatar } from './figure/PersonaCanvas';
import { idleState } from './figure/looks';
import { MotionFeatures } from '@/ui/lazyMotion';

export type PersonaSurface = 'orb' | 'popover';

// The surface keeps what the workspace last sent on its element; the orb
// draws the persona resting in the look the student chose.
function Surface({ surface }: { surface: PersonaSurface }) {
  const [appearance, setAppearance] = useState<Appearance>(DEFAULT_APPEARANCE);
  const [docked, setDocked] = useState(false);
  const [drag, setDrag] = useState<DropSide | null>(null);

  useEffect(() => {
    let live = true;
    const subscriptions = [onAppearance(setAppearance)];
    if (surface === 'popover') subscriptions.push(onDock(setDocked), onDrag(setDrag));
    // Listening first, then asking: the workspace answers with what it has.
    void Promise.all(subscriptions).then(() => {
      if (live) void emitAskNextUp();
    });
    return () => {
      live = false;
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
      className="fixed inset-0 flex items-center justify-center"
    >
      {surface === 'orb' && <PersonaAvatar state="breathing" resting={idleState(appearance.look)} label="Pim" />}
    </div>
  );
}

// The persona windows are transparent; their surfaces draw themselves.
export function mount(surface: PersonaSurface, root: Root): void {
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
