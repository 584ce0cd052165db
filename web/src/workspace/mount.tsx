import '@/boot/running';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { WorkspaceRoot } from './WorkspaceRoot';
import { firstLaunchRedirect } from '@/wizard/firstLaunch';
import { settleLanding } from './landing';

export function mount(element: HTMLElement): void {
  // Notes the address the window opened on before the landing settles it.
  void firstLaunchRedirect();
  settleLanding();
  createRoot(element).render(
    <StrictMode>
      <WorkspaceRoot />
    </StrictMode>,
  );
}
