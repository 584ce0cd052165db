import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { WorkspaceRoot } from './WorkspaceRoot';

export function mount(element: HTMLElement): void {
  createRoot(element).render(
    <StrictMode>
      <WorkspaceRoot />
    </StrictMode>,
  );
}
