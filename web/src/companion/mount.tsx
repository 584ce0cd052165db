// The persona windows' pages. Each window is transparent and does not scroll;
// its surface draws itself inside the theme and a guard labelled for Pim.
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { MotionFeatures } from '@/ui/lazyMotion';
import { ThemeProvider } from '@/theme/ThemeProvider';
import { Guard } from '@/workspace/Guard';
import { OrbSurface } from './orb/OrbSurface';

export { NUDGE_MS } from './orb/OrbSurface';
export type PersonaSurface = 'orb' | 'popover';

// The orb window never loads the panel's code.
const CompanionPanel = lazy(() => import('./panel/CompanionPanel').then((m) => ({ default: m.CompanionPanel })));

export function mount(surface: PersonaSurface, element: HTMLElement): void {
  const root = createRoot(element);
  for (const el of [document.documentElement, document.body]) {
    el.classList.add('pim-window');
    el.style.background = 'transparent';
    el.style.overflow = 'hidden';
  }
  root.render(
    <StrictMode>
      <ThemeProvider>
        <MotionFeatures>
          <Guard label="Pim" className="m-3">
              {surface === 'orb' ? (
                <OrbSurface />
              ) : (
                <Suspense fallback={null}>
                  <CompanionPanel />
                </Suspense>
              )}
          </Guard>
        </MotionFeatures>
      </ThemeProvider>
    </StrictMode>,
  );
}
