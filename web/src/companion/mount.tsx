import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';

export type PersonaSurface = 'orb' | 'popover';

// The persona windows are transparent; their surfaces draw themselves.
export function mount(surface: PersonaSurface, root: Root): void {
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
  root.render(
    <StrictMode>
      <div data-surface={surface} className="h-full w-full" />
    </StrictMode>,
  );
}
