// The persona windows' pages. Each window is transparent and does not scroll;
// its surface draws itself inside the theme and a guard labelled for Pim.
import { lazy, StrictMode, Suspense, useEffect, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { MotionFeatures } from '@/ui/lazyMotion';
import { ThemeProvider } from '@/ui/theme/ThemeProvider';
import { Guard } from '@/ui/Guard';
import { OrbSurface } from './orb/OrbSurface';
import { holdEarlyEvents } from '@/domain/companion/bridge';

export { NUDGE_MS } from './orb/OrbSurface';
export type PersonaSurface = 'orb' | 'popover';

// The orb window never loads the panel's code.
const CompanionPanel = lazy(() => import('./panel/CompanionPanel').then((m) => ({ default: m.CompanionPanel })));

/**
 * The popover's panel, and the chat code it brings, load when the window is
 * first shown: a student who never opens it pays nothing for it.
 */
function WhenFirstShown({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(() => document.visibilityState === 'visible');
  useEffect(() => {
    if (shown) return;
    const look = () => {
      if (document.visibilityState === 'visible') setShown(true);
    };
    document.addEventListener('visibilitychange', look);
    look();
    return () => document.removeEventListener('visibilitychange', look);
  }, [shown]);
  return shown ? children : null;
}

export function mount(surface: PersonaSurface, element: HTMLElement): void {
  if (surface === 'popover') void holdEarlyEvents();
  const root = createRoot(element);
  for (const el of [document.documentElement, document.body]) {
    el.classList.add('pim-window');
    el.style.background = 'transparent';
    el.style.overflow = 'hidden';
  }
  root.render(
    <StrictMode>
      <ThemeProvider mirrorOnly>
        <MotionFeatures>
          <Guard label="Pim" className="m-3">
            {surface === 'orb' ? (
              <OrbSurface />
            ) : (
              <WhenFirstShown>
                <Suspense fallback={null}>
                  <CompanionPanel />
                </Suspense>
              </WhenFirstShown>
            )}
          </Guard>
        </MotionFeatures>
      </ThemeProvider>
    </StrictMode>,
  );
}
